#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

class QFontMetrics;
class QSize;

// Average character width (of "A".."Z" "a".."z", integer division) and height
// of a font: the unit of the input dialog's layout.
QSize AverageCharSize(const QFontMetrics &metrics);

// n * m / d rounded to the nearest integer, halves away from zero.
int MulDiv(int n, int m, int d);

// Geometry of the input dialog in client coordinates. Everything follows from
// the average character size of the dialog font and from the heights that
// the wrapped prompt and the edit box take.
struct InputBoxLayout {
    int clientWidth = 0;
    int clientHeight = 0;
    QPoint labelPos;
    int labelMaxWidth = 0;
    QRect edit;
    QRect okButton;
    QRect cancelButton;
};
InputBoxLayout ComputeInputBoxLayout(QSize charSize, int labelHeight, int editHeight);

// Asks for one line of text (at most 255 GB18030 bytes). True when confirmed:
// value then holds the text; false otherwise, value unchanged.
bool InputBoxQuery(const QString &caption, const QString &prompt, QString &value);
// Sets value to defaultValue, then runs InputBoxQuery.
bool InputBoxText(const QString &caption, const QString &prompt, const QString &defaultValue, QString &value);

namespace InputBox {

// The byte limit of the answer, counted in GB18030 (a Chinese character is two).
inline constexpr int MaxBytes = 255;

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
