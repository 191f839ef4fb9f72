#include "controls/ProgramPicture.h"

#include "util/ProgramFolder.h"

#include <QDir>

QPixmap LoadPicture(const QString &relativePath)
{
    QPixmap picture(QDir(DataFolder()).filePath(relativePath));
    if (picture.isNull()) {
        picture = QPixmap(16, 16);
        picture.fill(Qt::transparent);
    }
    return picture;
}
