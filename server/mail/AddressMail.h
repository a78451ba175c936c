#pragma once
// The server's mail to its users' own mailboxes, on the event thread:
// confirmation links for addresses no key owns yet (--confirm-addresses),
// new-mail notices to confirmed addresses whose pager is off
// (--mail-notices), and the pages behind the links. The mail itself goes
// through a MailSender, off this thread; what the links need is in the
// store, so any server on it serves them.

#include "MailSender.h"
#include "ServerConfig.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class HttpListener;
class MessageStore;

class AddressMail : public QObject {
    Q_OBJECT
public:
    AddressMail(const ServerConfig& config, MessageStore& store, QObject* parent = nullptr);
    ~AddressMail() override;

    // Reads the relay's credentials and starts the mail thread; false with
    // `error` when the credentials file is refused.
    bool start(QString* error);
    // Adds /confirm and /unsubscribe; httpPort is where the listener
    // listens, for the default base of the links.
    void installPages(HttpListener& listener, quint16 httpPort);

    bool confirmsAddresses() const { return m_config.confirmAddresses; }
    // A key logs in as an address that no key owns: mails the address a
    // link (within the limits) and answers the refusal the client shows.
    void askConfirmation(const QString& address, const QString& key, const QString& peer,
                         QObject* context, std::function<void(QByteArray)> done);

    // A message was stored for `recipient`, whose pager is off.
    void messageStored(const QString& recipient, const QString& sender);
    // `address` logged in and saw its list: nothing is owed to it.
    void loggedIn(const QString& address);
    // The owner of `address` asks for notices again; done gets the answer
    // shown to them.
    void resumeNotices(const QString& address, QObject* context,
                       std::function<void(QByteArray)> done);

    // Whether a pager's look-up target is the word that asks for notices
    // again ("mail-notices", blanks and case aside).
    static bool asksForNotices(const QByteArray& lookupTarget);
    static constexpr char NoticesWord[] = "mail-notices";

    // A refusal as the metrics count it: the mail's refusals name an
    // address or a wait, which a label must not (every address would be a
    // series of its own), so they count by their first words.
    static QByteArray metricReason(const QByteArray& refusal);

    MailSender* sender() { return m_sender.get(); }
    QString publicUrl() const { return m_publicUrl; }

private:
    void sendNotice(const QString& address, const QString& sender, int count);
    void sendDueNotices();
    void withUnsubscribeKey(std::function<void(std::optional<QByteArray>)> use);

    const ServerConfig& m_config;
    MessageStore& m_store;
    std::unique_ptr<MailSender> m_sender;
    QString m_publicUrl;
    QTimer m_noticeSweep;
    std::optional<QByteArray> m_unsubscribeKey; // read once from the store
};
