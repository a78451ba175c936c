/*
 * Maps each file name the client uses to one path inside a single folder and fills that folder
 * with prompt sounds. fromEnvironment() picks the folder; prepare() creates it and copies the
 * prompts in from shareDir(). file() does the name matching against a list built once from the
 * header's constants and promptFiles(), so a name missing from that list gets no case correction.
 */
#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
const QStringList& canonicalNames()
{
    static const QStringList names = [] {
        QStringList n{ProgramFolder::SettingsFile,    ProgramFolder::ServerSettingsFile,
                      ProgramFolder::AddressBookFile, ProgramFolder::RecordingFile,
                      ProgramFolder::IncomingFile,    ProgramFolder::LockFile};
        n += ProgramFolder::promptFiles();
        return n;
    }();
    return names;
}
} // namespace

ProgramFolder ProgramFolder::fromEnvironment()
{
    const QString home = qEnvironmentVariable("KESTRA_HOME");
    if (!home.isEmpty()) return ProgramFolder(home);
    return ProgramFolder(QDir::home().filePath(QStringLiteral("Kestra")));
}

ProgramFolder::ProgramFolder(QString path) : m_path(QDir::cleanPath(std::move(path))) {}

const QStringList& ProgramFolder::promptFiles()
{
    static const QStringList prompts{QStringLiteral("Nonew.wav"),   QStringLiteral("Newmail.wav"),
                                     QStringLiteral("Msgsent.wav"), QStringLiteral("Hostoff.wav"),
                                     QStringLiteral("Inuse.wav"),   QStringLiteral("Wm1time.reg")};
    return prompts;
}

QString ProgramFolder::file(const QString& spelledName) const
{
    QString base = spelledName;
    // The later of the two separators counts: in "c:\kestra\Incoming.wav" it is at 9, so
    // "Incoming.wav" remains. With neither, both searches give -1 and the name is kept whole.
    const qsizetype cut =
        std::max(base.lastIndexOf(QLatin1Char('\\')), base.lastIndexOf(QLatin1Char('/')));
    if (cut >= 0) base = base.mid(cut + 1);
    for (const QString& canonical : canonicalNames()) {
        if (canonical.compare(base, Qt::CaseInsensitive) == 0)
            return QDir(m_path).filePath(canonical);
    }
    // An unlisted name keeps its own spelling but still lands in the folder.
    return QDir(m_path).filePath(base);
}

QString ProgramFolder::shareDir()
{
    // The first folder that holds Nonew.wav wins. Without an application object the program's
    // directory is not known, so that entry is empty and skipped.
    const QStringList candidates{
        QCoreApplication::instance() ? QDir(QCoreApplication::applicationDirPath())
                                           .filePath(QStringLiteral("../share/kestra"))
                                     : QString(),
        QStringLiteral(KESTRA_SHARE_DIR_BUILD), QStringLiteral(KESTRA_SHARE_DIR_INSTALLED)};
    for (const QString& dir : candidates) {
        if (!dir.isEmpty() && QFileInfo::exists(QDir(dir).filePath(QStringLiteral("Nonew.wav"))))
            return QDir::cleanPath(dir);
    }
    return QStringLiteral(KESTRA_SHARE_DIR_INSTALLED);
}

bool ProgramFolder::prepare(const QString& shareDir) const
{
    if (!QDir().mkpath(m_path)) return false;
    const QDir share(shareDir);
    for (const QString& name : promptFiles()) {
        const QString target = file(name);
        // A failed copy does not change the result: true means that the folder exists, not that
        // each prompt is there.
        if (!QFileInfo::exists(target)) QFile::copy(share.filePath(name), target);
    }
    return true;
}
