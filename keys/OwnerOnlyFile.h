#pragma once
// Secrets on disk: a new file written owner-only from its first byte, never
// over an existing one, synced before it counts as written.

#include <QByteArray>
#include <QString>

namespace keys {

// False, leaving no file behind, when the file exists or cannot be written
// whole (*error tells why).
bool writeNewOwnerOnly(const QString& path, const QByteArray& bytes, QString* error = nullptr);

} // namespace keys
