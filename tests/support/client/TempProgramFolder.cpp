/*
 * Gives a test files of its own in a temporary directory. readFile() returns empty bytes when a
 * file cannot be opened, so a missing file and an empty one look alike to the caller.
 */
#include "TempProgramFolder.h"

#include <QFile>

TempProgramFolder::TempProgramFolder(bool withPrompts) : m_folder(m_dir.path())
{
    if (withPrompts) m_folder.prepare(testShareDir());
}

void TempProgramFolder::writeFile(const QString& name, const QByteArray& bytes) const
{
    QFile f(file(name));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

QByteArray TempProgramFolder::readFile(const QString& name) const
{
    QFile f(file(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString testShareDir()
{
    const QString env = qEnvironmentVariable("KESTRA_SHARE_DIR");
    return env.isEmpty() ? ProgramFolder::shareDir() : env;
}
