/*
 * Makes folders and files reachable by their owner alone, and judges whether a private key file is
 * closed enough to use. Modes are set with chmod on what exists, so neither the umask nor an
 * earlier looser mode decides the result. Failures come back as a line for the operator, with the
 * system's reason where errno gives one.
 */
#include "PrivateFiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFiles {

namespace {

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString octal(mode_t mode)
{
    // The mask drops the file type bits of st_mode: a regular file's 0100644 is shown as 0644.
    return QStringLiteral("%1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0'));
}

} // namespace

void ownerOnlyFromNowOn()
{
    ::umask(077);
}

bool ownerOnlyFolder(const QString& folder, QString* error)
{
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create data folder %1").arg(folder);
        return false;
    }
    if (::chmod(QFile::encodeName(folder).constData(), 0700) != 0) {
        *error = QStringLiteral("cannot make data folder %1 owner-only (mode 0700): %2")
                     .arg(folder, reasonOf(errno));
        return false;
    }
    return true;
}

bool ownerOnlyFiles(const QStringList& files, QString* error)
{
    for (const QString& file : files) {
        // A missing file is skipped; another error ends the loop, with the files before it already
        // changed.
        if (::chmod(QFile::encodeName(file).constData(), 0600) == 0 || errno == ENOENT) continue;
        *error =
            QStringLiteral("cannot make %1 owner-only (mode 0600): %2").arg(file, reasonOf(errno));
        return false;
    }
    return true;
}

bool ownerOnlyFile(const QString& file, QString* error)
{
    // O_NOFOLLOW: a link put in the data folder is not followed to make some
    // other file of this user's owner-only.
    const int fd = ::open(QFile::encodeName(file).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        *error =
            QStringLiteral("cannot make %1 owner-only (mode 0600): %2").arg(file, reasonOf(errno));
        // Closed only after errno was read for the message, as close may overwrite it.
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

std::optional<QString> exposedKeyFile(const QString& file, const QString& optionName)
{
    struct stat info {};
    if (::stat(QFile::encodeName(file).constData(), &info) != 0)
        return QStringLiteral("cannot read %1 %2: %3").arg(optionName, file, reasonOf(errno));
    const bool ours = info.st_uid == ::geteuid();
    const mode_t allowed = ours ? 0 : 040; // root's key may be read by its group
    // Root's key with mode 0640 leaves no bit and passes; 0660 leaves 020 and is refused. When the
    // server itself runs as root, ours is true and the group is allowed nothing.
    if ((ours || info.st_uid == 0) && (info.st_mode & 077 & ~allowed) == 0) return std::nullopt;
    if (!ours && info.st_uid != 0)
        return QStringLiteral("%1 %2 belongs to another user: it must be this user's (mode "
                              "0600) or root's (mode 0640 at most)")
            .arg(optionName, file);
    return QStringLiteral("%1 %2 can be read or changed by other users (mode %3): make it "
                          "owner-only, e.g. chmod 600 %2")
        .arg(optionName, file, octal(info.st_mode));
}

} // namespace PrivateFiles
