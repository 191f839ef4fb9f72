#pragma once

class QCoreApplication;

// Qt's own texts (the file and colour dialogs, the text boxes' menus) in
// Chinese like the rest of the program, whatever the system's locale. False
// when Qt's translations are not installed: those texts then stay English.
bool LoadQtChineseTranslations(QCoreApplication &application);
