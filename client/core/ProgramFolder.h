#pragma once
// The program folder holds every file of the client: the settings file, the
// address book, the recording, the last received message and the prompt
// sounds. The historical design spells these names in several ways on a
// case-insensitive file system; this class is the one place that turns any
// of those spellings into the canonical file in the folder.

#include <QString>
#include <QStringList>

class ProgramFolder {
public:
    // KESTRA_HOME when set, otherwise ~/Kestra.
    static ProgramFolder fromEnvironment();
    explicit ProgramFolder(QString path);

    const QString& path() const { return m_path; }

    // "c:\kestra\Incoming.wav", "Incoming.Wav" and "incoming.wav" all give
    // <folder>/Incoming.Wav.
    QString file(const QString& spelledName) const;

    // Canonical names used by the code.
    static inline const QString SettingsFile = QStringLiteral("kestra.ini");
    static inline const QString ServerSettingsFile = QStringLiteral("server.ini");
    static inline const QString AddressBookFile = QStringLiteral("adrbk.lst");
    static inline const QString RecordingFile = QStringLiteral("Msg.Dat");
    static inline const QString IncomingFile = QStringLiteral("Incoming.Wav");
    static inline const QString LockFile = QStringLiteral("kestrac.lock");

    static const QStringList& promptFiles();

    // Where the installed prompt sounds and pictures live: beside the
    // programs (<bin>/../share/kestra), in the build tree or the install
    // prefix.
    static QString shareDir();

    // Creates the folder and copies in each prompt sound it lacks; never
    // overwrites a file the user has. Returns false when the folder cannot be
    // made.
    bool prepare(const QString& shareDir = ProgramFolder::shareDir()) const;

private:
    QString m_path;
};
