#pragma once
// Tells the desktop about an incoming page or new-mail notice through the
// freedesktop notification service on the session bus, for a user whose
// pager window is hidden or behind other windows. Without a session bus or
// a notification service nothing happens and nothing is said: the pager's
// own list, status line and sounds remain the notice that always works.
// Every call is asynchronous; nothing here waits or lets events run.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent = nullptr);

    // summary and body are plain text; they are shown exactly as given.
    void notify(const QString& summary, const QString& body);

private:
    struct Note {
        QString summary;
        QString body;
    };
    void askCapabilities();
    void send(const Note& note);

    // Whether the service reads markup in the body: it is then escaped, so
    // a page's "<b>" is shown as typed. Unknown until the service answers.
    enum class Body { Unknown, Asking, Plain, Markup } m_body = Body::Unknown;
    // Notes that wait for the service's answer; a few at most.
    QVector<Note> m_waiting;
    // The notification on the desktop, which each new note replaces, so a
    // stream of pages updates one notification instead of piling them up.
    // 0: none yet.
    uint m_shownId = 0;
    // While the service has not yet answered a note with its id, only the
    // newest note after it is kept, to replace that one once the id is known.
    bool m_notifying = false;
    std::optional<Note> m_next;
};
