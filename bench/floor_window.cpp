// The start-up floor: the least a Qt Widgets program does to show a window
// (one empty window of the client's size). The start-up benchmark times it
// beside the client. With --label it also shows one line of text, which
// costs what any window with text pays first: the font set-up. With
// --picture FILE it shows that picture and takes it for its icon, read the
// ordinary way (Qt asks each of its image format plugins about the file).

#include <QApplication>
#include <QIcon>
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
    const QStringList args = QApplication::arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--picture"));
        at > 0 && at + 1 < args.size()) {
        const QPixmap picture(args.at(at + 1));
        w.setWindowIcon(QIcon(picture));
        (new QLabel(&w))->setPixmap(picture);
    }
    w.show();
    return QApplication::exec();
}
