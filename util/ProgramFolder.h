#pragma once

#include <QString>

// The folder that carries the program's pictures and sounds (Img/,
// Alter.WAV, Sound/): the program folder itself where it carries them, as in
// the build tree; otherwise the data folder of an installed program, found
// relative to the program folder wherever it was installed.
QString DataFolder(const QString &programFolder);

// The data folder of the running program.
QString DataFolder();

// Where an installed program's data folder lies, relative to its program
// folder.
QString InstalledDataFolderFromProgram();
