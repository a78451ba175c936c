#include "core/ClientApp.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestra"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kestra/kestra-64.png")));
    ClientApp client;
    if (!client.start()) return 0;
    return QApplication::exec();
}
