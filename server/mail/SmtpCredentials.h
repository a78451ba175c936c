#pragma once
// The relay's user name and password, read from a file only its owner can
// read: a password on the command line would be out to every local user.

#include <QString>
#include <optional>

struct SmtpCredentials {
    QString user;
    QString password;

    // The file holds the user name on its first line and the password on
    // its second. Refused (with why, never the contents) when it is not a
    // regular file owned by this user with no rights for group or others.
    static std::optional<SmtpCredentials> load(const QString& path, QString* error);
};
