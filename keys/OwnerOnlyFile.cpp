/*
 * Creates a file, writes the bytes in a loop and syncs them, and removes it again if the writing
 * or the sync fails.
 */
#include "OwnerOnlyFile.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace keys {

bool writeNewOwnerOnly(const QString& path, const QByteArray& bytes, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL joins the existence test and the creation in one step, so two processes cannot both
    // create the file.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = QStringLiteral("cannot create %1").arg(path);
        return false;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the next round starts at done.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0) break;
        done += n;
    }
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(native.constData());
        if (error) *error = QStringLiteral("cannot write %1").arg(path);
    }
    return ok;
}

} // namespace keys
