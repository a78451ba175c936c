#pragma once
// One client link on the voice-mail port: reads requests from the byte
// stream whatever way TCP splits or joins them, answers them from the store
// and never blocks; every size it reads is bounded.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

class MailServer;
class QTcpSocket;

class ClientSession : public QObject {
    Q_OBJECT
public:
    ClientSession(QTcpSocket* socket, MailServer& server, int number);
    ~ClientSession() override;
    // Drops the link at once (server shutdown).
    void abort();

    // Longest address-bearing request, and longest retrieve line, accepted.
    static constexpr int MaxFieldBytes = 1024;
    // First answers to a retrieve request and the acknowledgment of a send.
    static constexpr char FoundAnswer[] = "Message follows";
    static constexpr char NotFoundAnswer[] = "Message not found";
    static constexpr char StoredAnswer[] = "Message stored";

Q_SIGNALS:
    void finished();

private:
    enum class State { First, Gather, Ready, RetrieveLine, AwaitSize, AwaitData, Done, Closed };
    enum class Field { Login, Lookup, PagerOff, Recipient };

    void onReadyRead();
    void onDisconnected();
    void onTimeout();
    void process();
    void armTimeout();
    void startGather(Field field);
    void onFieldComplete();
    void handleRequest(char c);

    void login(const QByteArray& raw);
    void refuseLogin(const char* reason);
    void lookup(const QByteArray& raw);
    void pagerOff(const QByteArray& raw);
    void pagerOn();
    void selectMessage(const QByteArray& line);
    void sendSize();
    void sendBody();
    void sendRequest(const QByteArray& raw);
    void acceptSize(qint32 size);
    void finishUpload();
    void releaseUpload();

    void write(const QByteArray& bytes);
    void closeLink(const QString& reason, const QByteArray& lastWords = {});
    void log(const QString& event) const;

    QTcpSocket* m_socket;
    MailServer& m_server;
    int m_number;
    QString m_peer;
    State m_state = State::First;
    bool m_finished = false;
    Field m_field = Field::Login;
    QByteArray m_buffer;
    QTimer m_gatherTimer;
    QTimer m_timeout;

    // On a private (TLS) link: the fingerprint of the client's certificate
    // (empty when it presented none). Nothing on a plain link.
    std::optional<QString> m_key;
    QString m_user;
    std::optional<qint64> m_selected;
    qint64 m_selectedSize = 0;
    QString m_recipient;
    qint64 m_expected = 0;
    qint64 m_reserved = 0;
    QByteArray m_data;
};
