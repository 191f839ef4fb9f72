/*
 * Picks the folder whose Img entry exists, trying the program folder before the compiled-in
 * relative path, which is cleaned of dot segments.
 */
#include "util/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>

QString InstalledDataFolderFromProgram()
{
    return QStringLiteral(MIRELO_DATA_FROM_PROGRAM);
}

QString DataFolder(const QString &programFolder)
{
    const QDir program(programFolder);
    if (program.exists(QStringLiteral("Img")))
        return program.path();
    const QString installed = QDir::cleanPath(program.filePath(InstalledDataFolderFromProgram()));
    if (QDir(installed).exists(QStringLiteral("Img")))
        return installed;
    // With Img in neither place, the program folder is still returned.
    return program.path();
}

QString DataFolder()
{
    return DataFolder(QCoreApplication::applicationDirPath());
}
