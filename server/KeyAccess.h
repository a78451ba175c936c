#pragma once
// What a key may do on a private link: log in only as the address it owns
// (in open mode the first key to log in as a free address owns it; in
// closed mode only the operator binds), and look up or turn off a pager
// only for that address.

#include <QByteArray>
#include <QString>
#include <optional>

class KeyBindings;

class KeyAccess {
public:
    KeyAccess(KeyBindings& bindings, bool closedMode) : m_bindings(bindings), m_closed(closedMode)
    {
    }

    // Nothing when the key may log in as address; otherwise the line the
    // client shows. key is empty when the client presented no certificate.
    std::optional<QByteArray> refusal(const QString& address, const QString& key);
    bool owns(const QString& address, const QString& key);

private:
    KeyBindings& m_bindings;
    bool m_closed;
};
