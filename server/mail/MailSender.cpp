/*
 * Composes mails on the caller's thread and hands them to the relay one at a time on its own.
 * submit() queues a mail and wakes run(), which takes the entry due first, tries it with the lock
 * released, then either finishes with it or puts it back with a later due time. m_mutex guards the
 * queue, the in-flight count and the stop flag.
 */
#include "MailSender.h"

#include "ServerLog.h"
#include "metrics/ServerMetrics.h"

#include <QDateTime>
#include <algorithm>

MailSender::MailSender(MailSettings settings, std::optional<SmtpCredentials> credentials,
                       QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_credentials(std::move(credentials))
{
    m_thread = std::thread([this] { run(); });
}

MailSender::~MailSender()
{
    {
        // Set under the lock, so run() cannot miss the wake-up between testing the flag and
        // starting to wait.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cancel.cancel();
    m_wake.notify_all();
    m_thread.join();
    // The thread has been joined, so the queue needs no lock. These mails are only logged:
    // givenUp() is not emitted for them.
    for (const Entry& entry : m_queue)
        qCWarning(lcServer).noquote() << QStringLiteral("mail to %1 given up: the server stopped")
                                             .arg(QString::fromLatin1(entry.mail.envelopeTo));
}

MailSender::Queued MailSender::submit(const OutgoingMail& mail)
{
    QString why;
    auto composed =
        MailComposer::compose(mail, m_settings.from, QDateTime::currentDateTimeUtc(), &why);
    if (!composed) {
        qCWarning(lcServer).noquote() << QStringLiteral("mail not sent: %1").arg(why);
        serverMetrics().mail("unfit");
        return Queued::Unfit;
    }
    {
        std::lock_guard lock(m_mutex);
        // The mail in a try keeps its place, as it may come back: with a limit of 1000, 999
        // waiting and one in flight refuse the next.
        if (int(m_queue.size()) + m_inFlight >= m_settings.queueLimit) {
            qCWarning(lcServer).noquote()
                << QStringLiteral("mail to %1 dropped: %2 mails are waiting for the relay")
                       .arg(QString::fromLatin1(composed->envelopeTo))
                       .arg(m_settings.queueLimit);
            serverMetrics().mail("dropped");
            return Queued::QueueFull;
        }
        m_queue.push_back(Entry{std::move(*composed), 0, Clock::now()});
    }
    m_wake.notify_one();
    return Queued::Yes;
}

int MailSender::pending() const
{
    std::lock_guard lock(m_mutex);
    return int(m_queue.size()) + m_inFlight;
}

// With the default settings the waits after tries 1 to 4 are 60, 120, 240 and 480 seconds. The
// loop ends once the longest wait is reached, so a high number of tries cannot overflow the value.
std::chrono::milliseconds MailSender::waitAfter(int triesMade) const
{
    qint64 wait = m_settings.firstRetryMs;
    for (int i = 1; i < triesMade && wait < m_settings.maxRetryMs; ++i)
        wait *= 2;
    return std::chrono::milliseconds(qMin<qint64>(wait, m_settings.maxRetryMs));
}

void MailSender::giveUp(const Entry& entry, const QString& why)
{
    const QString to = QString::fromLatin1(entry.mail.envelopeTo);
    qCWarning(lcServer).noquote() << QStringLiteral("mail to %1 given up after %2 tries: %3")
                                         .arg(to)
                                         .arg(entry.triesMade)
                                         .arg(why);
    serverMetrics().mail("given-up");
    Q_EMIT givenUp(to, why);
}

void MailSender::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // The mail due first; mails waiting for a retry leave the others
        // free to go.
        const auto next =
            std::min_element(m_queue.begin(), m_queue.end(),
                             [](const Entry& a, const Entry& b) { return a.due < b.due; });
        if (next == m_queue.end()) {
            m_wake.wait(lock);
            continue;
        }
        if (const auto due = next->due; due > Clock::now()) {
            // A new mail, a stop or a spurious wake-up can end this early, and submit() may have
            // changed the queue meanwhile, which makes the iterator stale. So the loop starts over
            // and chooses again.
            m_wake.wait_until(lock, due);
            continue;
        }
        Entry entry = std::move(*next);
        m_queue.erase(next);
        // Counted before the lock is released, so pending() does not miss the mail while it is in
        // neither place.
        ++m_inFlight;
        lock.unlock();

        const SubmissionResult result =
            SmtpSubmission::submit(m_settings, m_credentials, entry.mail, m_cancel);
        ++entry.triesMade;
        const QString to = QString::fromLatin1(entry.mail.envelopeTo);
        if (result.delivered) {
            qCInfo(lcServer).noquote() << QStringLiteral("mail to %1 handed to the relay").arg(to);
            serverMetrics().mail("delivered");
            Q_EMIT delivered(to);
        } else if (m_cancel.isCancelled()) {
            // Tested after delivery, so a mail the relay took during the stop still counts as
            // delivered, and before the retry branch, so a cancelled try is not queued again.
            giveUp(entry, QStringLiteral("the server stopped"));
        } else if (result.permanent || entry.triesMade >= m_settings.attempts) {
            giveUp(entry, result.error);
        } else {
            const auto wait = waitAfter(entry.triesMade);
            // The wait is logged in seconds, rounded up: 1500 ms shows as 2 s.
            qCInfo(lcServer).noquote()
                << QStringLiteral("mail to %1 not handed over (%2): next try in %3 s")
                       .arg(to, result.error)
                       .arg((wait.count() + 999) / 1000);
            serverMetrics().mail("retried");
            entry.due = Clock::now() + wait;
            // Both changes happen under one lock, so the mail is counted exactly once and its
            // return cannot exceed the queue limit.
            lock.lock();
            m_queue.push_back(std::move(entry));
            --m_inFlight;
            continue;
        }
        // Taken again only after the signals, so a directly connected slot may call submit() or
        // pending() without a deadlock.
        lock.lock();
        --m_inFlight;
    }
}
