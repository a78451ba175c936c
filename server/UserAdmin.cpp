#include "UserAdmin.h"

#include "KeyBindings.h"
#include "MailAddress.h"
#include "MailStore.h"
#include "wire/Wire.h"

#include <QDateTime>

namespace UserAdmin {

int run(const QString& dataDir, const QString& action, const QString& address, const QString& key,
        QTextStream& out, QTextStream& err)
{
    MailStore store;
    KeyBindings bindings;
    if (!store.open(dataDir) || !bindings.open(dataDir)) {
        err << "cannot open the store in " << dataDir << ": " << store.lastError()
            << bindings.lastError() << "\n";
        return 2;
    }
    if (action == QLatin1String("list")) {
        for (const QString& a : store.accounts())
            out << a << "\n";
        return 0;
    }
    const auto normal = MailAddress::normalize(wire::toWire(address));
    if (!normal || wire::fromWire(wire::toWire(address)) != address) {
        err << "not an address the server accepts: " << address << "\n";
        return 2;
    }
    if (action == QLatin1String("add")) {
        if (!store.addAccount(*normal, QDateTime::currentSecsSinceEpoch())) {
            err << "cannot add " << *normal << ": " << store.lastError() << "\n";
            return 2;
        }
        if (!key.isEmpty() && !bindings.bind(*normal, key)) {
            err << "cannot bind " << *normal << ": " << bindings.lastError() << "\n";
            return 2;
        }
        out << "added " << *normal << (key.isEmpty() ? QString() : " with key " + key) << "\n";
        return 0;
    }
    if (action == QLatin1String("rebind")) {
        if (!bindings.unbind(*normal)) {
            err << *normal << " has no key\n";
            return 1;
        }
        out << "freed " << *normal << ": the next key to log in as it owns it\n";
        return 0;
    }
    bindings.unbind(*normal);
    if (!store.removeAccount(*normal)) {
        err << "no such user: " << *normal << "\n";
        return 1;
    }
    out << "removed " << *normal << " and its messages\n";
    return 0;
}

} // namespace UserAdmin
