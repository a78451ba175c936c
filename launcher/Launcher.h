#pragma once
// The start-up program's logic: on a first run (no settings file yet) it
// asks for the voice-mail server until "Welcome!" and prepares the program
// folder meanwhile (once its window is painted, and at the latest before
// the client starts); otherwise it starts the client at once. Either way it starts
// the client without waiting, with the program folder as working directory,
// and ends. Asked for the server setting alone (kestrac --setup), it shows
// the same window on the folder as it is and writes server.ini only.

#include "core/ProgramFolder.h"

#include <QObject>
#include <memory>

class FrmStarter;

class Launcher : public QObject {
    Q_OBJECT
public:
    // clientProgram: the client's program file; shareDir: where the prompt
    // sounds to copy in lie.
    Launcher(ProgramFolder folder, QString clientProgram,
             QString shareDir = ProgramFolder::shareDir());
    ~Launcher() override;

    // kestrac.dll beside the launcher's own program file.
    static QString defaultClientProgram();

    // The window load: decides between the two paths.
    void load();
    // The server setting alone: nothing else in the folder is touched and
    // the client is not started.
    void setupServer();

    // Null until a first run shows it.
    FrmStarter* window() const { return m_window.get(); }

signals:
    // The launcher is done; the program ends.
    void finished();

private:
    void showWindow();
    // Once per run, whichever asks first.
    void prepareFolder();
    void accepted();
    void startClient();

    ProgramFolder m_folder;
    QString m_clientProgram;
    QString m_shareDir;
    std::unique_ptr<FrmStarter> m_window;
    bool m_firstRun = false; // else the server setting alone
    bool m_prepared = false;
    // server.ini's tls value when the window could not read it as on or off.
    QString m_unsettledTls;
};
