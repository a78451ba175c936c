/*
 * Asks statvfs afresh on every call and keeps no state.
 */
#include "DiskRoom.h"

#include <QFile>

#include <sys/statvfs.h>

namespace DiskRoom {

std::optional<qint64> freeBytes(const QString& folder)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0) return std::nullopt;
    // Blocks are counted in f_frsize units, not f_bsize: 1000 of 4096 give 4096000.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

} // namespace DiskRoom
