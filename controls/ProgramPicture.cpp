/*
 * Decodes image files by their name's suffix alone and turns them into pixmaps, each loader built
 * on the one before it.
 */
#include "controls/ProgramPicture.h"

#include "util/ProgramFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>

QImage ReadImage(const QString &path)
{
    QImageReader reader(path, QFileInfo(path).suffix().toLower().toLatin1());
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QPixmap ReadPicture(const QString &path)
{
    return QPixmap::fromImage(ReadImage(path));
}

QPixmap LoadPicture(const QString &relativePath)
{
    QPixmap picture = ReadPicture(QDir(DataFolder()).filePath(relativePath));
    if (picture.isNull()) {
        // Callers get a transparent 16 by 16 pixmap rather than a null one.
        picture = QPixmap(16, 16);
        picture.fill(Qt::transparent);
    }
    return picture;
}
