/*
 * Gives tests one synchronous interface over two store classes. open() picks the class from the
 * configuration and returns a probe that owns its store, and a template forwards the calls to that
 * store, evening out what the two return. A listing that fails comes back as an empty list, so a
 * caller cannot tell it from a store that holds nothing.
 */
#include "StoreProbe.h"

#include "MailStore.h"
#include "PgMailStore.h"
#include "ServerConfig.h"
#include "StoreFactory.h"

namespace {

// Both stores name their operations alike; only storing answers differently.
template <class Store> class StoreProbeOf : public StoreProbe {
public:
    Store store;

    bool addAccount(const QString& address, qint64 nowSecs) override
    {
        return store.addAccount(address, nowSecs);
    }
    std::optional<qint64> storeMessage(const QString& recipient, const QString& sender,
                                       const QByteArray& body, qint64 nowSecs) override
    {
        const auto stored = store.storeMessage(recipient, sender, body, nowSecs);
        if (!stored) return std::nullopt;
        // The branch not taken is dropped for each store type, so `stored->id` need not compile
        // for MailStore, whose result is used as the id itself.
        if constexpr (std::is_same_v<Store, PgMailStore>)
            return stored->id;
        else
            return *stored;
    }
    void markRetrieved(qint64 id, qint64 nowSecs) override { store.markRetrieved(id, nowSecs); }
    std::optional<qint64> retrievedAt(qint64 id) override { return store.retrievedAt(id); }
    QList<MessageInfo> messages(const QString& recipient, int limit) override
    {
        return store.listMessages(recipient, limit).value_or(QList<MessageInfo>{});
    }
    QStringList accounts() override { return store.listAccounts().value_or(QStringList{}); }
    std::optional<QString> pagerOf(const QString& address) override
    {
        return store.pagerOf(address);
    }
};

} // namespace

std::unique_ptr<StoreProbe> StoreProbe::open(const ServerConfig& config)
{
    if (config.databaseUrl.isEmpty()) {
        // The store is a member of the probe, so the probe has to exist before the store can be
        // opened; a failed open destroys both on return.
        auto probe = std::make_unique<StoreProbeOf<MailStore>>();
        if (!probe->store.open(StoreFactory::dataDirOf(config))) return nullptr;
        return probe;
    }
    auto probe = std::make_unique<StoreProbeOf<PgMailStore>>();
    if (!probe->store.open(config.databaseUrl)) return nullptr;
    return probe;
}
