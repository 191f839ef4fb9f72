#pragma once

class QCoreApplication;
class QFileDialog;

// Qt's own texts (the file and colour dialogs, the text boxes' menus) in
// Chinese like the rest of the program, whatever the system's locale, and
// Chinese the locale of dates and numbers that widgets show. False when Qt's
// translations are not installed: those texts then stay English.
bool LoadQtChineseTranslations(QCoreApplication &application);

// Qt's own file dialog as the program shows it: its dates and sizes in the
// program's locale (Qt takes them from the system's, which may be another
// language), and room enough for its columns.
void PrepareFileDialog(QFileDialog &dialog);
