/*
 * Starts the launcher, for the server setting alone or for the normal start, and keeps the event
 * loop running until it reports that it has finished.
 */
#include "Launcher.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestra"));
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Starts the Kestra voice-mail client."));
    options.addHelpOption();
    const QCommandLineOption setup(QStringLiteral("setup"),
                                   QStringLiteral("Only choose the voice-mail server."));
    options.addOption(setup);
    // Ends the process itself for --help or an unknown option, so no launcher is made then.
    options.process(app);

    Launcher launcher(ProgramFolder::fromEnvironment(), Launcher::defaultClientProgram());
    // Queued: a launcher that ends during load() still ends once the loop runs.
    QObject::connect(&launcher, &Launcher::finished, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    if (options.isSet(setup))
        launcher.setupServer();
    else
        launcher.load();
    return QApplication::exec();
}
