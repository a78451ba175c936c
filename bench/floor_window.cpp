// The start-up floor: the least a Qt Widgets program does to show a window
// (one empty window of the client's size). The start-up benchmark times it
// beside the client. With --label it also shows one line of text, which
// costs what any window with text pays first: the font set-up.

#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("Kestra Bench Floor"));
    w.resize(402, 467); // the main window's 6036 x 7000 twips
    if (QApplication::arguments().contains(QStringLiteral("--label")))
        (new QLabel(QStringLiteral("Voice mail"), &w))->move(10, 10);
    w.show();
    return QApplication::exec();
}
