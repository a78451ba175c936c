#pragma once
// The voice-mail server as the setup window asks for it, taken from and
// written back to server.ini in the program folder.

#include <QString>

struct ServerChoice {
    QString address;
    QString port;
    bool privateLink = false; // server.ini: tls=on
    // A tls value that is neither on nor off, as written: the window shows
    // it for the user to settle, and nothing is written until they have.
    QString unsettledTls;

    // The file's values as written (an unusable one too, so the user sees
    // what to correct), the defaults for what it lacks.
    static ServerChoice read(const QString& iniPath);

    // Empty when the choice can be written, otherwise what to correct.
    QString problem() const;

    // Rewrites only the keys address, port and tls; everything else in the
    // file stays as it is. False when the file cannot be written.
    bool write(const QString& iniPath) const;
};
