/*
 * Decodes pictures as PNG whatever the file's suffix; pngIcon wraps the same result.
 */
#include "PngPicture.h"

#include <QImageReader>

QPixmap pngPicture(const QString& path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

QIcon pngIcon(const QString& path)
{
    return QIcon(pngPicture(path));
}
