/*
 * Asks for one line of text in a modal Qt dialog, or takes the answer from a scripted function
 * when one is set. InputBoxText presets the value and calls InputBoxQuery, which chooses between
 * the two ways. RunDialog creates the widgets, measures the prompt and places everything by
 * ComputeInputBoxLayout, whose lengths are mostly quarters of the average character width and
 * eighths of its height. The validator on the edit applies the byte limit during input; a scripted
 * answer does not pass through it.
 */
#include "controls/InputBox.h"

#include "controls/MsgDlg.h"
#include "controls/SongFont.h"
#include "util/Gb18030.h"

#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSize>
#include <QValidator>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// The one stored answerer, created on first use. It is returned by reference so that
// SetScriptedAnswerer can replace it.
InputBox::Answerer &ScriptedAnswerer()
{
    static InputBox::Answerer answerer;
    return answerer;
}

int ByteLength(QStringView text)
{
    return static_cast<int>(Gb18030Length(text.toUtf8().toStdString()));
}

// The longest start of text, in whole characters, that fits in budget bytes.
QString LeadingWithin(QStringView text, int budget)
{
    // With a budget of 3, two Chinese characters of two bytes each give only the first: the count
    // reaches 4 on the second and the loop stops before end moves.
    qsizetype end = 0;
    int bytes = 0;
    while (end < text.size()) {
        // A surrogate pair is measured and taken as one step, so the cut cannot leave half a
        // character.
        const bool pair = text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        const qsizetype step = pair ? 2 : 1;
        bytes += ByteLength(text.mid(end, step));
        if (bytes > budget)
            break;
        end += step;
    }
    return text.left(end).toString();
}

// Keeps the edit within the byte limit by dropping what was just inserted
// before the cursor: typing stops at the limit and a paste is cut to fit.
class ByteLimitValidator final : public QValidator {
public:
    using QValidator::QValidator;

    // Returns Acceptable in every case and shortens input in place, as QValidator permits.
    // Returning Invalid would refuse a long paste as a whole where this keeps the part that fits.
    State validate(QString &input, int &pos) const override
    {
        if (ByteLength(input) <= InputBox::MaxBytes)
            return Acceptable;
        const QString tail = input.mid(pos);
        const int tailBytes = ByteLength(tail);
        // The text after the cursor is over the limit by itself, which would make the budget below
        // negative. The whole text is cut at its end and the cursor goes there.
        if (tailBytes > InputBox::MaxBytes) {
            input = LeadingWithin(input, InputBox::MaxBytes);
            pos = static_cast<int>(input.size());
            return Acceptable;
        }
        // With 150 single-byte characters before the cursor and 100 after it, pasting 20 makes a
        // head of 170. The budget is 255 - 100 = 155, so 5 pasted characters stay and the tail is
        // untouched.
        const QString head = LeadingWithin(QStringView(input).left(pos), InputBox::MaxBytes - tailBytes);
        pos = static_cast<int>(head.size());
        input = head + tail;
        return Acceptable;
    }
};

QFont DialogFont()
{
    QFont font = SongFont();
    font.setPointSize(10);
    return font;
}

// The wrapped prompt's size; an empty prompt still takes one line.
QSize PromptSize(const QFontMetrics &metrics, const QString &prompt, int maxWidth)
{
    const QString measured = prompt.isEmpty() ? QStringLiteral(" ") : prompt;
    const QRect bounds = metrics.boundingRect(QRect(0, 0, maxWidth, QWIDGETSIZE_MAX), Qt::TextWordWrap, measured);
    // A word too long to wrap can make the measured width exceed maxWidth, hence the cap.
    return {std::min(bounds.width(), maxWidth), bounds.height()};
}

// Shared by the prompt and the edit so that both have the same width limit: a character width of 8
// gives 164 * 8 / 4 = 328.
int PromptMaxWidth(QSize charSize)
{
    return MulDiv(164, charSize.width(), 4);
}

// Plain text keeps QLabel from reading a prompt that contains tags as rich text.
QLabel *CreatePrompt(QDialog &dialog, const QString &prompt)
{
    auto *label = new QLabel(&dialog);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(prompt);
    return label;
}

QLineEdit *CreateEdit(QDialog &dialog, const QString &value)
{
    auto *edit = new QLineEdit(&dialog);
    edit->setValidator(new ByteLimitValidator(edit));
    edit->setText(value);
    edit->selectAll();
    return edit;
}

QPushButton *CreateButton(QDialog &dialog, const QString &caption, const QRect &geometry, void (QDialog::*action)())
{
    auto *button = new QPushButton(caption, &dialog);
    button->setGeometry(geometry);
    QObject::connect(button, &QPushButton::clicked, &dialog, action);
    return button;
}

bool RunDialog(const QString &caption, const QString &prompt, QString &value)
{
    QDialog dialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    KeepAboveBoxOwner(dialog);
    // Must precede the measuring: charSize and the prompt's height come from this font, and the
    // child widgets inherit it.
    dialog.setFont(DialogFont());
    dialog.setWindowTitle(caption);
    const QSize charSize = AverageCharSize(dialog.fontMetrics());

    QLabel *label = CreatePrompt(dialog, prompt);
    QLineEdit *edit = CreateEdit(dialog, value);
    const QSize promptSize = PromptSize(dialog.fontMetrics(), prompt, PromptMaxWidth(charSize));
    const InputBoxLayout layout = ComputeInputBoxLayout(charSize, promptSize.height(), edit->sizeHint().height());
    label->setGeometry(QRect(layout.labelPos, promptSize));
    edit->setGeometry(layout.edit);
    // As the default button it also answers the Enter key.
    CreateButton(dialog, QStringLiteral("确定"), layout.okButton, &QDialog::accept)->setDefault(true);
    CreateButton(dialog, QStringLiteral("取消"), layout.cancelButton, &QDialog::reject);
    dialog.setFixedSize(layout.clientWidth, layout.clientHeight);

    edit->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = edit->text();
    return true;
}

} // namespace

QSize AverageCharSize(const QFontMetrics &metrics)
{
    // The whole string is measured and then divided, dropping the fraction: 390 pixels over 52
    // letters give 7.
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return {metrics.horizontalAdvance(letters) / 52, metrics.height()};
}

int MulDiv(int n, int m, int d)
{
    if (d == 0)
        return -1;
    const long long product = static_cast<long long>(n) * m;
    const long long divisor = std::llabs(d);
    // Doubling allows half a divisor to be added in integers: for 50 * 7 / 4 this is (700 + 4) / 8
    // = 88, from 87.5. Working on absolute values and setting the sign afterwards rounds -3.5 to
    // -4.
    const long long rounded = (2 * std::llabs(product) + divisor) / (2 * divisor);
    return static_cast<int>((product < 0) != (d < 0) ? -rounded : rounded);
}

// For 8 by 16 characters, a prompt 16 high and an edit 20 high: the edit starts at 16 + 16 + 5 =
// 37, the buttons at 37 + 20 + 15 = 72 with a height of 28, and the client area is 360 by 113.
InputBoxLayout ComputeInputBoxLayout(QSize charSize, int labelHeight, int editHeight)
{
    const int cx = charSize.width();
    const int cy = charSize.height();
    InputBoxLayout layout;
    layout.clientWidth = MulDiv(180, cx, 4);
    layout.labelPos = QPoint(MulDiv(8, cx, 4), MulDiv(8, cy, 8));
    layout.labelMaxWidth = PromptMaxWidth(charSize);
    layout.edit = QRect(layout.labelPos.x(), layout.labelPos.y() + labelHeight + 5, layout.labelMaxWidth, editHeight);
    const int buttonTop = layout.edit.y() + editHeight + 15;
    const QSize buttonSize(MulDiv(50, cx, 4), MulDiv(14, cy, 8));
    layout.okButton = QRect(QPoint(MulDiv(38, cx, 4), buttonTop), buttonSize);
    layout.cancelButton = QRect(QPoint(MulDiv(92, cx, 4), buttonTop), buttonSize);
    layout.clientHeight = buttonTop + buttonSize.height() + 13;
    return layout;
}

bool InputBoxQuery(const QString &caption, const QString &prompt, QString &value)
{
    // Works on a copy, so the answerer may replace itself through SetScriptedAnswerer while it
    // runs.
    if (const InputBox::Answerer answerer = ScriptedAnswerer()) {
        const std::optional<QString> answer = answerer({caption, prompt, value});
        if (!answer)
            return false;
        value = *answer;
        return true;
    }
    return RunDialog(caption, prompt, value);
}

// After Cancel value holds defaultValue, not what the caller had in it before.
bool InputBoxText(const QString &caption, const QString &prompt, const QString &defaultValue, QString &value)
{
    value = defaultValue;
    return InputBoxQuery(caption, prompt, value);
}

// An empty function brings the real dialog back.
void InputBox::SetScriptedAnswerer(Answerer answerer)
{
    ScriptedAnswerer() = std::move(answerer);
}
