#pragma once

#include <QCoreApplication>
#include <QPixmap>
#include <QString>

// A picture of the program folder, or a blank one when it cannot be read.
inline QPixmap LoadPicture(const QString &relativePath)
{
    QPixmap picture(QCoreApplication::applicationDirPath() + QLatin1Char('/') + relativePath);
    if (picture.isNull()) {
        picture = QPixmap(16, 16);
        picture.fill(Qt::transparent);
    }
    return picture;
}
