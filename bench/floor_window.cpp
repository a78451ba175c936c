// The start-up floor: the least a Qt Widgets program does to show a window
// (one empty window of the client's size). The start-up benchmark times it
// beside the client.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("Kestra Bench Floor"));
    w.resize(402, 467); // the main window's 6036 x 7000 twips
    w.show();
    return QApplication::exec();
}
