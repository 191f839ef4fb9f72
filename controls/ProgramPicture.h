#pragma once

#include <QPixmap>
#include <QString>

// A picture of the program's data folder, or a blank one when it cannot be read.
QPixmap LoadPicture(const QString &relativePath);
