#pragma once
// A sender for fault tests: uploads messages one after another to one
// recipient without waiting on any timer of its own, so a fault can land in
// any phase (login, request, size, data or the store's commit), and records
// which uploads it saw acknowledged. Stops when the link goes.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTcpSocket>

// Each body starts with its tag, so a retrieved body names the upload it came
// from; the rest depends on tag and position.
QByteArray tagOf(const QByteArray& body);
// A body of `size` bytes (at least the tag and its bar) starting with `tag`.
QByteArray bodyOf(const QByteArray& tag, int size);

class Uploader : public QObject {
public:
    // Tags read "<tagPrefix>-m<n>".
    Uploader(quint16 port, QString recipient, const QString& tagPrefix, int maxBytes = 400 * 1024);

    bool isConnected() const { return m_socket.state() != QAbstractSocket::UnconnectedState; }
    // Drops the link: what was acknowledged so far is all there will be.
    void stop() { m_socket.abort(); }

    QSet<QByteArray> acknowledged;
    QHash<QByteArray, QByteArray> attempted; // tag -> body

private:
    enum class Step { Login, Request, Size, Data };

    void next();
    void onData();

    QTcpSocket m_socket;
    QString m_recipient;
    QString m_prefix;
    int m_maxBytes;
    int m_count = 0;
    Step m_step = Step::Login;
    QByteArray m_body;
};

// Checks the mailbox of `recipient` through the server on `port`: every
// listed message is whole and one that the uploaders sent, and every upload
// they saw acknowledged is listed. Empty when so, else what is wrong.
QString mailboxProblem(quint16 port, const QString& recipient,
                       const QList<const Uploader*>& uploaders);
