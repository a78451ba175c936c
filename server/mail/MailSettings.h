#pragma once
// How the server hands its mail to the operator's relay, and how hard it
// tries. Empty smtpUrl: the server sends no mail.

#include <QString>

struct MailSettings {
    QString smtpUrl;         // smtp://host[:port] (STARTTLS when offered) or smtps://host[:port]
    QString credentialsFile; // owner-only file: the user name, then the password, one a line
    QString from;            // the From of every mail, an address the relay accepts from us
    QString caFile;          // trust for the relay's certificate (default: the system's)

    int queueLimit = 1000;               // mails waiting for the relay; more are dropped and logged
    int attempts = 5;                    // tries of one mail before it is given up
    int firstRetryMs = 60 * 1000;        // wait before the second try; doubles for each further one
    int maxRetryMs = 30 * 60 * 1000;     // longest wait between tries
    int submissionTimeoutMs = 60 * 1000; // one try, from the connect to the relay's last answer

    bool enabled() const { return !smtpUrl.isEmpty(); }
};
