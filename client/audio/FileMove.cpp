#include "FileMove.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace filemove {

namespace {
// Another file system: copy into a temporary file beside the target, then
// rename it over the target, then delete the source.
Outcome copyAcross(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return {Result::Failed, in.errorString()};
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) return {Result::Failed, out.errorString()};
    while (!in.atEnd()) {
        const QByteArray block = in.read(64 * 1024);
        if (block.isEmpty() && in.error() != QFileDevice::NoError)
            return {Result::Failed, in.errorString()};
        if (out.write(block) != block.size()) return {Result::Failed, out.errorString()};
    }
    // Until commit succeeds the target keeps its old content, and an early return above discards
    // the temporary file. The source may be removed only after this point.
    if (!out.commit()) return {Result::Failed, out.errorString()};
    in.close();
    QFile::remove(source);
    return {Result::Moved, QString()};
}
} // namespace

Outcome move(const QString& source, const QString& target, bool replace)
{
    const QFileInfo from(source);
    if (!from.exists() || !from.isFile())
        return {Result::NoSource, QStringLiteral("There is no received message to save")};
    const QFileInfo to(target);
    // A folder is never replaced, so it is no target that exists (which
    // the Save button offers to replace by Enter).
    if (to.isDir()) return {Result::Failed, QStringLiteral("That name is a folder")};
    if (to.exists() && !replace)
        return {Result::TargetExists, QStringLiteral("A file of that name exists")};
    if (!to.absoluteDir().exists())
        return {Result::Failed, QStringLiteral("The folder does not exist")};

    std::error_code ec;
    std::filesystem::rename(source.toStdString(), target.toStdString(), ec);
    if (!ec) return {Result::Moved, QString()};
    if (ec.value() == EXDEV) return copyAcross(source, target);
    return {Result::Failed, QString::fromStdString(ec.message())};
}

} // namespace filemove
