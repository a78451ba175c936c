#pragma once
// One try at handing one mail to the relay, with libcurl's SMTP: a
// blocking call, made on the mail thread only.

#include "MailSettings.h"
#include "OutgoingMail.h"
#include "SmtpCredentials.h"

#include <QString>
#include <mutex>
#include <optional>

struct SubmissionResult {
    bool delivered = false;
    // The relay refused for good (a 5xx answer): trying again would only
    // be refused again.
    bool permanent = false;
    QString error; // for the log: never holds a credential
};

// Ends a try in flight from another thread (the server is stopping).
// libcurl waits for the relay's last answer without calling back, so the
// try's socket is shut down under it: its wait ends at once, and the
// descriptor stays libcurl's to close.
class SubmissionCancel {
public:
    void cancel();
    bool isCancelled() const;
    // From the try's own thread, through libcurl's socket callbacks.
    void opened(int fd);
    void closing(int fd);

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    int m_fd = -1;
};

namespace SmtpSubmission {

// Gives up when the settings' submission time is over, or at once when
// `cancel` is used.
SubmissionResult submit(const MailSettings& settings,
                        const std::optional<SmtpCredentials>& credentials, const ComposedMail& mail,
                        SubmissionCancel& cancel);

} // namespace SmtpSubmission
