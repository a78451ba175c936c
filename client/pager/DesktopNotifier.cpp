/*
 * Shows notes through the desktop's notification service over D-Bus without blocking the caller.
 * The first note triggers a question about whether the service reads markup in bodies; notes wait
 * in a short queue until the answer, then go to send(). One Notify call is under way at a time,
 * and its reply supplies the id that lets the next note replace the one on show.
 */
#include "DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
// Pages that arrive while the service has not answered yet; a flood of
// pages is not worth a flood of notifications.
constexpr int MaxWaiting = 8;

QDBusMessage call(const QString& method)
{
    return QDBusMessage::createMethodCall(Service, Path, Interface, method);
}
} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

void DesktopNotifier::notify(const QString& summary, const QString& body)
{
    if (!QDBusConnection::sessionBus().isConnected()) return;
    const Note note{summary, body};
    if (m_body == Body::Plain || m_body == Body::Markup) {
        send(note);
        return;
    }
    // Past the limit the newest notes are dropped, not the oldest. The note is queued before
    // asking, so the answer finds it.
    if (m_waiting.size() < MaxWaiting) m_waiting.append(note);
    if (m_body == Body::Unknown) askCapabilities();
}

void DesktopNotifier::askCapabilities()
{
    // Set before the call so that further notes only queue up and do not ask again.
    m_body = Body::Asking;
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        const QVector<Note> waiting = std::exchange(m_waiting, {});
        if (reply.isError()) {
            // No service (yet): these notes are dropped; the next
            // page asks again, in case one has started since.
            m_body = Body::Unknown;
            return;
        }
        // Must be set before sending, as send() reads it to decide on escaping.
        m_body = reply.value().contains(QStringLiteral("body-markup")) ? Body::Markup : Body::Plain;
        // With three notes waiting, the first goes out, the second is stored in m_next and the
        // third overwrites it, so only the first and third are shown.
        for (const Note& note : waiting)
            send(note);
    });
}

void DesktopNotifier::send(const Note& note)
{
    if (m_notifying) {
        m_next = note;
        return;
    }
    m_notifying = true;
    QDBusMessage msg = call(QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("kestra")},
                            {QStringLiteral("category"), QStringLiteral("im.received")}};
    // An id of 0 asks for a new notification, any other replaces that one. Escaping keeps
    // characters such as < in a page from being read as markup. The final -1 leaves the display
    // time to the service.
    msg << QStringLiteral("Kestra") << m_shownId << QStringLiteral("kestra") << note.summary
        << (m_body == Body::Markup ? note.body.toHtmlEscaped() : note.body) << QStringList()
        << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(msg), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // A failure changes nothing for the user; the next note starts a
        // new notification.
        const QDBusPendingReply<uint> reply = *w;
        m_shownId = reply.isError() ? 0 : reply.value();
        // Cleared before the stored note is sent; otherwise send() would only store it again, with
        // no reply left to release it.
        m_notifying = false;
        if (std::optional<Note> next = std::exchange(m_next, std::nullopt)) send(*next);
    });
}
