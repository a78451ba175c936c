/*
 * Runs the client in a function of its own, so that the client and then the application object are
 * destroyed before endProcess() receives the exit code.
 */
#include "core/ClientApp.h"
#include "core/PngPicture.h"
#include "core/ProcessEnd.h"

#include <QApplication>

namespace {

int runClient(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestra"));
    QApplication::setWindowIcon(pngIcon(QStringLiteral(":/kestra/kestra-64.png")));
    ClientApp client;
    if (!client.start()) return 0;
    return QApplication::exec();
}

} // namespace

int main(int argc, char* argv[])
{
    endProcess(runClient(argc, argv));
}
