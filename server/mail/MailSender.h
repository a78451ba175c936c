#pragma once
// The server's outgoing mail: a bounded queue that one thread of its own
// hands to the relay, so that a slow, stalling or dead relay never holds a
// login, a send or a retrieval. A try that fails is repeated after a wait
// that doubles each time; a mail is given up (and logged, without its
// text) after the settings' tries, at once when the relay refuses it for
// good, and when the server stops with it still waiting.

#include "MailSettings.h"
#include "OutgoingMail.h"
#include "SmtpCredentials.h"
#include "SmtpSubmission.h"

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

class MailSender : public QObject {
    Q_OBJECT
public:
    MailSender(MailSettings settings, std::optional<SmtpCredentials> credentials,
               QObject* parent = nullptr);
    // Ends a try in flight within about a second, without waiting for the
    // relay's time-out.
    ~MailSender() override;

    enum class Queued { Yes, QueueFull, Unfit };
    // Thread-safe and immediate. Unfit: a header would not be safe (no
    // mail goes); QueueFull: the relay is behind, nothing was queued.
    Queued submit(const OutgoingMail& mail);
    // Mails queued or in a try.
    int pending() const;

Q_SIGNALS:
    // From the mail thread; connect with a queued connection.
    void delivered(const QString& to);
    void givenUp(const QString& to, const QString& why);

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        ComposedMail mail;
        int triesMade = 0;
        Clock::time_point due;
    };
    void run();
    std::chrono::milliseconds waitAfter(int triesMade) const;
    void giveUp(const Entry& entry, const QString& why);

    const MailSettings m_settings;
    const std::optional<SmtpCredentials> m_credentials;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Entry> m_queue; // waiting, in no particular order of due time
    int m_inFlight = 0;
    bool m_stopping = false; // under m_mutex
    SubmissionCancel m_cancel;
    std::thread m_thread;
};
