#include "KeyAccess.h"

#include "KeyBindings.h"

std::optional<QByteArray> KeyAccess::refusal(const QString& address, const QString& key)
{
    if (key.isEmpty()) return QByteArray("No key presented: this server needs one");
    const auto owner = m_closed ? m_bindings.keyOf(address) : m_bindings.claim(address, key);
    if (!owner)
        return m_closed ? QByteArray("Address has no key yet: ask the operator")
                        : QByteArray("Server cannot record keys right now");
    if (*owner != key) return QByteArray("Address belongs to another key");
    return std::nullopt;
}

bool KeyAccess::owns(const QString& address, const QString& key)
{
    if (key.isEmpty()) return false;
    const auto owner = m_bindings.keyOf(address);
    return owner && *owner == key;
}
