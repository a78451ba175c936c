/*
 * Returns the first of three candidate paths that exists, cleaned of its "..".
 */
#include "ModulePath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString modulePath(const QString& fileName)
{
    const QString installed = QStringLiteral(KESTRA_MODULE_DIR_INSTALLED "/") + fileName;
    // Without an application object the program's directory is unknown, so the first candidate
    // stays empty and is skipped.
    const QStringList candidates{QCoreApplication::instance()
                                     ? QDir(QCoreApplication::applicationDirPath())
                                           .filePath(QStringLiteral("../lib/kestra/") + fileName)
                                     : QString(),
                                 QStringLiteral(KESTRA_MODULE_DIR_BUILD "/") + fileName, installed};
    for (const QString& path : candidates) {
        if (!path.isEmpty() && QFileInfo::exists(path)) return QDir::cleanPath(path);
    }
    // Nothing was found: the caller still gets a path to try and name in its error.
    return installed;
}
