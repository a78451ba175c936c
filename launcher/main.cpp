#include "Launcher.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestra"));
    Launcher launcher(ProgramFolder::fromEnvironment(), Launcher::defaultClientProgram());
    // Queued: a launcher that ends during load() still ends once the loop runs.
    QObject::connect(&launcher, &Launcher::finished, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    launcher.load();
    return QApplication::exec();
}
