#pragma once
// A sender that keeps sending through a fault, as users would: uploads
// one message after another to one recipient and, whenever its link goes,
// connects again a moment later and goes on with a new message. Every
// upload ends in one of three ways: acknowledged; refused (the server said
// no, or closed before the whole body was out); cut (the whole body was
// out and the link closed without an answer: the sender cannot know
// whether it was stored).

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>

class FailoverSender : public QObject {
public:
    FailoverSender(quint16 port, QString recipient, QString tagPrefix, int maxBytes = 64 * 1024);

    // Sends nothing new; the upload under way still ends as it will.
    void finish() { m_finishing = true; }
    bool isIdle() const { return m_finishing && m_step == Step::Idle; }

    QHash<QByteArray, QByteArray> attempted; // tag -> body
    QSet<QByteArray> acknowledged;
    QSet<QByteArray> cut;
    int refused = 0;

private:
    enum class Step { Idle, Login, Request, Size, Data };

    void connectAgain();
    void next();
    void onData();
    void onClosed();
    void giveUp(); // refused: close, and connect again later

    QTcpSocket m_socket;
    QTimer m_retry;
    quint16 m_port;
    QString m_recipient;
    QString m_prefix;
    int m_maxBytes;
    int m_count = 0;
    Step m_step = Step::Idle;
    bool m_bodyOut = false;
    bool m_finishing = false;
    QByteArray m_tag;
    QByteArray m_body;
};
