#include "core/ClientApp.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestra"));
    ClientApp client;
    if (!client.start()) return 0;
    return QApplication::exec();
}
