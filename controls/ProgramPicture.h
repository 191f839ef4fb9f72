#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>

// A picture of the program's data folder, or a blank one when it cannot be read.
QPixmap LoadPicture(const QString &relativePath);
// A picture file read in the format its name ends with; null when it cannot
// be read. Left to find the format itself, Qt loads every image plugin to
// ask each one, a cost at start for pictures its own readers know.
QImage ReadImage(const QString &path);
QPixmap ReadPicture(const QString &path);
