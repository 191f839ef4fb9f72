#pragma once

#include <QString>

#include <string>

// Names and other texts that arrived from peers, made fit to show: received
// text is plain text, and one name is one line.

// The replacement mark of a character that would not show as itself.
inline const QString InvisibleMark = QStringLiteral("□");

// received with every control, format and line or paragraph separator
// character as InvisibleMark, so that the screen and a screen reader show the
// same characters, all of them (a NUL included), on one line.
QString VisibleText(const std::string &received);
// text cut to at most maxChars characters, "…" ending a text that was cut.
QString Shortened(const QString &text, qsizetype maxChars);
// A tooltip that shows text as it is: a tip that looks like markup would
// otherwise be read as markup.
QString PlainTip(const QString &text);
