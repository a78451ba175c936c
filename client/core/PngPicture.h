#pragma once
// The program's own pictures (window icons, the welcome picture, the side
// panel's) are all PNG files in its resources. Read the ordinary way, Qt
// loads every image format plugin, and the SVG and JPEG libraries behind
// them, to ask each whether it knows the file: work before the first paint
// that a known PNG does not need.

#include <QIcon>
#include <QPixmap>
#include <QString>

// Read with Qt's built-in PNG reader only; a null pixmap when it is not one.
QPixmap pngPicture(const QString& path);
QIcon pngIcon(const QString& path);
