/*
 * Reads the relay's user name and password from a small file. load() opens the file once and makes
 * every check on that descriptor before it reads; the first check that fails puts a reason in
 * *error and gives nullopt.
 */
#include "SmtpCredentials.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 MaxFileBytes = 4096;
} // namespace

std::optional<SmtpCredentials> SmtpCredentials::load(const QString& path, QString* error)
{
    auto fail = [&](const QString& why) -> std::optional<SmtpCredentials> {
        *error = QStringLiteral("--smtp-credentials %1: %2").arg(path, why);
        return std::nullopt;
    };
    // The checks look at the file that is read, not at a name that a
    // symbolic link could turn elsewhere between the check and the read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // A path whose last part is a symbolic link also ends here, since O_NOFOLLOW makes the open
    // fail.
    if (fd < 0) return fail(QString::fromLocal8Bit(strerror(errno)));
    QFile file;
    // Once this succeeds the QFile owns the descriptor and closes it on each later return. Until
    // then it has to be closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        ::close(fd);
        return fail(file.errorString());
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(QString::fromLocal8Bit(strerror(errno)));
    if (!S_ISREG(info.st_mode)) return fail(QStringLiteral("not a regular file"));
    if (info.st_uid != ::geteuid()) return fail(QStringLiteral("not owned by this user"));
    if (info.st_mode & (S_IRWXG | S_IRWXO))
        return fail(QStringLiteral("readable by others: make it owner-only (chmod 600)"));
    // The one byte more tells a file of exactly 4096 bytes, which passes, from a longer one.
    const QByteArray text = file.read(MaxFileBytes + 1);
    if (text.size() > MaxFileBytes) return fail(QStringLiteral("too large"));
    QList<QByteArray> lines = text.split('\n');
    for (auto& line : lines) {
        if (line.endsWith('\r')) line.chop(1);
    }
    // A file of one line with its line end splits into two parts, the second empty, so the empty
    // check is needed besides the count. Lines after the second are ignored.
    if (lines.size() < 2 || lines.at(0).isEmpty() || lines.at(1).isEmpty())
        return fail(QStringLiteral("wants the user name on the first line, the password on the "
                                   "second"));
    return SmtpCredentials{QString::fromUtf8(lines.at(0)), QString::fromUtf8(lines.at(1))};
}
