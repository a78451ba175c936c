#pragma once
// Free space on the disk that holds a folder, for the disk reserve: an
// upload is refused rather than let fill the disk the store (and the rest
// of the system) needs.

#include <QString>
#include <optional>

namespace DiskRoom {

// Bytes an unprivileged process may still write there; nullopt when the
// system cannot tell (the folder is gone, say).
std::optional<qint64> freeBytes(const QString& folder);

} // namespace DiskRoom
