#pragma once
// A fresh program folder for one test, removed afterwards.

#include "core/ProgramFolder.h"

#include <QTemporaryDir>

class TempProgramFolder {
public:
    // withPrompts: copy the built prompt sounds in, as the launcher does.
    explicit TempProgramFolder(bool withPrompts = false);
    const ProgramFolder& folder() const { return m_folder; }
    QString file(const QString& name) const { return m_folder.file(name); }
    QString path() const { return m_folder.path(); }
    void writeFile(const QString& name, const QByteArray& bytes) const;
    QByteArray readFile(const QString& name) const;

private:
    QTemporaryDir m_dir;
    ProgramFolder m_folder;
};

// The built share folder (prompt sounds, pictures).
QString testShareDir();
