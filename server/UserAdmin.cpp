/*
 * Carries out one operator command on the accounts and returns its exit code. A store opened for
 * this one call does the work, and awaitReply turns each of its callback answers into a plain
 * return value, so the steps run in order. Listing comes first because it needs no address; the
 * other commands share one check of the address and then use the form it yields. Results go to
 * `out`, refusals and failures to `err`.
 */
#include "UserAdmin.h"

#include "AwaitReply.h"
#include "MailAddress.h"
#include "StoreFactory.h"
#include "wire/Wire.h"

#include <QDateTime>

namespace UserAdmin {

// An action is matched by its exact word, and each matched branch returns. Removal is the last
// step and has no test of its own, so a new action needs its branch above it.
int run(const ServerConfig& config, const QString& action, const QString& address,
        const QString& key, QTextStream& out, QTextStream& err)
{
    ServerConfig oneConnection = config;
    // The store calls below wait for one another, so one connection is enough. The copy leaves the
    // caller's config, still used in the messages, as it was.
    oneConnection.databaseConnections = 1;
    const auto engine = StoreFactory::create(oneConnection);
    MessageStore& store = *engine;
    if (!store.open()) {
        err << "cannot open the store (" << StoreFactory::describe(config)
            << "): " << store.lastError() << "\n";
        return 2;
    }
    if (action == QLatin1String("list")) {
        const auto list = awaitReply<std::optional<QStringList>>(
            [&](QObject* ctx, auto reply) { store.accounts(ctx, reply); });
        // No value means the read failed; an empty list is a success that prints nothing and
        // returns 0.
        if (!list) {
            err << "cannot read the accounts\n";
            return 2;
        }
        for (const QString& a : *list)
            out << a << "\n";
        return 0;
    }
    auto normal = MailAddress::normalize(wire::toWire(address));
    // An account made before addresses were held to the rule keeps its odd
    // address, which no one can log in as: the operator still frees or
    // removes it by the address as it was kept.
    if (!normal && action != QLatin1String("add") && !address.trimmed().isEmpty())
        normal = address.trimmed().toLower();
    // An address that changes on its way to the wire form and back is refused too, so a command
    // cannot act on another account than the one typed. The fallback above skips blank addresses,
    // which therefore end here.
    if (!normal || wire::fromWire(wire::toWire(address)) != address) {
        err << "not an address the server accepts: " << address << "\n";
        return 2;
    }
    if (action == QLatin1String("add")) {
        const bool added = awaitReply<bool>([&](QObject* ctx, auto reply) {
            store.addAccount(*normal, QDateTime::currentSecsSinceEpoch(), ctx, reply);
        });
        if (!added) {
            err << "cannot add " << *normal << "\n";
            return 2;
        }
        // Adding and binding are separate store calls: when the bind fails the exit code is 2,
        // though the address has already been added.
        if (!key.isEmpty() && !awaitReply<bool>([&](QObject* ctx, auto reply) {
                store.bindKey(*normal, key, ctx, reply);
            })) {
            err << "cannot bind " << *normal << " to its key\n";
            return 2;
        }
        out << "added " << *normal << (key.isEmpty() ? QString() : " with key " + key) << "\n";
        return 0;
    }
    if (action == QLatin1String("rebind")) {
        const auto freed = awaitReply<std::optional<bool>>(
            [&](QObject* ctx, auto reply) { store.freeKey(*normal, ctx, reply); });
        // No value is a store failure (2), false means there was no key to free (1), true means it
        // was freed (0).
        if (!freed) {
            err << "cannot free " << *normal << "\n";
            return 2;
        }
        if (!*freed) {
            err << *normal << " has no key\n";
            return 1;
        }
        // In closed mode nobody claims an address by logging in: the
        // operator names the new key.
        if (config.closed)
            out << "freed " << *normal << ": no key can log in as it until one is named with "
                << "user add " << *normal << " --key FINGERPRINT\n";
        else
            out << "freed " << *normal << ": the next key to log in as it owns it\n";
        return 0;
    }
    if (action == QLatin1String("clear")) {
        const auto cleared = awaitReply<std::optional<qint64>>(
            [&](QObject* ctx, auto reply) { store.clearMailbox(*normal, ctx, reply); });
        // A count of 0 is a success as well, since only a missing value means failure.
        if (!cleared) {
            err << "cannot clear the mailbox of " << *normal << "\n";
            return 2;
        }
        out << "removed " << *cleared << " message(s) waiting for " << *normal << "\n";
        return 0;
    }
    // The store frees the address's key with the account.
    const auto removed = awaitReply<std::optional<bool>>(
        [&](QObject* ctx, auto reply) { store.removeAccount(*normal, ctx, reply); });
    if (!removed) {
        err << "cannot remove " << *normal << "\n";
        return 2;
    }
    if (!*removed) {
        err << "no such user: " << *normal << "\n";
        return 1;
    }
    out << "removed " << *normal << " and its messages\n";
    return 0;
}

} // namespace UserAdmin
