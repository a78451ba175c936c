#include "KeyAccess.h"

#include "mail/AddressMail.h"

namespace KeyAccess {

namespace {
const QByteArray Busy("Server busy, try again later");
const QByteArray OtherKey("Address belongs to another key");
const QByteArray NotAdmittedWithThisKey("Address not admitted with this key: ask the operator");
} // namespace

void checkLogin(MessageStore& store, bool closedMode, const QString& address, const QString& key,
                QObject* context, std::function<void(Refusal)> done, std::optional<ByMail> byMail)
{
    if (key.isEmpty()) return done(QByteArray("No key presented: this server needs one"));
    if (byMail) {
        store.keyOwner(
            address, context,
            [&store, closedMode, address, key, context, done, byMail](KeyOwner owner) {
                if (owner.failed) return done(Busy);
                // An owned address is never mailed for another key.
                if (owner.key) return done(*owner.key == key ? Refusal() : OtherKey);
                auto mail = [address, key, context, done, byMail] {
                    byMail->mail->askConfirmation(address, key, byMail->peer, context, done);
                };
                if (!closedMode) return mail();
                store.hasAccount(address, context, [done, mail](std::optional<bool> admitted) {
                    if (!admitted) return done(Busy);
                    if (!*admitted) return done(QByteArray("Address not admitted by this server"));
                    mail();
                });
            });
        return;
    }
    if (!closedMode) {
        store.claimKey(address, key, context, [key, done](KeyOwner owner) {
            if (owner.failed || !owner.key) return done(Busy);
            done(*owner.key == key ? Refusal() : OtherKey);
        });
        return;
    }
    // Nobody claims an address here by logging in. An address bound to
    // another key, one admitted with no key yet and one never admitted get
    // the same answer: a stranger with a key of its own learns nothing of
    // which addresses the operator has added, or bound.
    store.keyOwner(address, context, [key, done](KeyOwner owner) {
        if (owner.failed) return done(Busy);
        done(owner.key == key ? Refusal() : NotAdmittedWithThisKey);
    });
}

void checkOwner(MessageStore& store, const QString& address, const QString& key, QObject* context,
                std::function<void(std::optional<bool>)> done)
{
    if (key.isEmpty()) return done(false);
    store.keyOwner(address, context, [key, done](KeyOwner owner) {
        if (owner.failed) return done(std::nullopt);
        // An address without a key leaves the optional empty, which equals no key, so the answer
        // is false rather than nullopt.
        done(owner.key == key);
    });
}

} // namespace KeyAccess
