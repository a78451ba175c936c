#pragma once
// What a client session sees of the server: the settings, the store, the
// deadlines' timer, the limits and budgets that links share, and the new-mail
// notices. The server implements it; a session knows no more of it.

#include <QString>

class AddressMail;
class MessageStore;
class OutputBudget;
class QHostAddress;
class QObject;
class SessionTimers;
class UploadBudget;
struct ServerConfig;

class SessionHost {
public:
    virtual const ServerConfig& config() const = 0;
    virtual MessageStore& store() = 0;
    virtual SessionTimers& timers() = 0;
    virtual UploadBudget& uploads() = 0;
    virtual OutputBudget& output() = 0;
    // What every per-address limit counts a peer by (see PeerKey.h).
    virtual QString peerKeyOf(const QHostAddress& address) const = 0;
    virtual void noticeNewMail(const QString& recipient, const QString& pager,
                               const QString& sender) = 0;
    // Whether a link may look up `target`: against the lookups of its key
    // (empty on a plain link) and of its peer address in the last hour.
    virtual bool admitLookup(const QString& key, const QString& peer, const QString& target) = 0;
    // Whether the disk keeps its reserve (--disk-reserve-mb) after `bytes`
    // more are stored; always on a PostgreSQL store, whose disk is the
    // database server's.
    virtual bool hasDiskRoomFor(qint64 bytes) const = 0;
    // A context that outlives every session, for a store reply that must
    // arrive after its session went (a message stored is still announced).
    virtual QObject* lastingContext() = 0;
    // The server's mail to its users' mailboxes (confirmation links, new-mail
    // notices); null when the server sends no mail.
    virtual AddressMail* addressMail() = 0;

protected:
    ~SessionHost() = default;
};
