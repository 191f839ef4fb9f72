#pragma once

#include <QString>

#include <functional>
#include <optional>

class QFontMetrics;
class QSize;

// Average character width (of "A".."Z" "a".."z", integer division) and height
// of a font: the unit of the input dialog's layout.
QSize AverageCharSize(const QFontMetrics &metrics);

// Asks for one line of text (at most 255 GB18030 bytes). True when confirmed:
// value then holds the text; false otherwise, value unchanged.
bool InputBoxQuery(const QString &caption, const QString &prompt, QString &value);
// Sets value to defaultValue, then runs InputBoxQuery.
bool InputBoxText(const QString &caption, const QString &prompt, const QString &defaultValue, QString &value);

namespace InputBox {

struct Request {
    QString caption;
    QString prompt;
    QString value;
};

// Test seam: while an answerer is set no dialog is shown; the answerer returns
// the confirmed text, or nothing for Cancel.
using Answerer = std::function<std::optional<QString>(const Request &)>;
void SetScriptedAnswerer(Answerer answerer);

} // namespace InputBox
