/*
 * Holds an edit box to a byte limit and translates its line breaks between the box's LF and the CR
 * LF that is sent. The document's contentsChange fires before the box's textChanged, so when Limit
 * runs it already knows where the latest edit put its text and shortens only that stretch. Text
 * and SetText carry the text out and in, and LineCount reads the laid-out blocks.
 */
#include "app/ChatInput.h"

#include "util/Gb18030.h"

#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>

namespace {

constexpr std::size_t InputLimitBytes = 500;

// GB18030 bytes of the input box's text, line breaks counted as CR LF.
std::size_t InputBytes(const QString &text)
{
    // Each '\n' is already counted as one byte; the count adds the CR that will precede it. "a\nb"
    // takes 3 + 1 = 4 bytes.
    return Gb18030Length(text.toStdString()) + static_cast<std::size_t>(text.count(QLatin1Char('\n')));
}

// Without the characters 0 to 32 at both ends.
QString TrimControls(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

ChatInput::ChatInput(QPlainTextEdit &edit) : m_edit(edit)
{
    connect(edit.document(), &QTextDocument::contentsChange, this, [this](int position, int, int added) {
        m_changePosition = position;
        m_changeAdded = added;
    });
    connect(&edit, &QPlainTextEdit::textChanged, this, &ChatInput::Limit);
}

void ChatInput::Limit()
{
    const QString text = m_edit.toPlainText();
    std::size_t bytes = InputBytes(text);
    if (bytes <= InputLimitBytes)
        return;
    // Positions count the document's block separators, the text has none at its end.
    const int position = std::clamp(m_changePosition, 0, static_cast<int>(text.size()));
    const int added = std::clamp(m_changeAdded, 0, static_cast<int>(text.size()) - position);
    int keep = added;
    // With 498 bytes in the box, adding three 2-byte characters makes 504; two are cut, giving 502
    // and then 500, and keep ends at 1.
    while (keep > 0 && bytes > InputLimitBytes) {
        int cut = 1;
        // Both halves of a surrogate pair go together, since one half alone is not a character.
        if (keep > 1 && text.at(position + keep - 1).isLowSurrogate())
            cut = 2;
        bytes -= InputBytes(text.mid(position + keep - cut, cut));
        keep -= cut;
    }
    QTextCursor cursor(m_edit.document());
    cursor.setPosition(position + keep);
    cursor.setPosition(position + added, QTextCursor::KeepAnchor);
    // The removal emits textChanged again; the nested Limit returns at the size check once the
    // text fits.
    cursor.removeSelectedText();
}

std::string ChatInput::Text() const
{
    QString text = m_edit.toPlainText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text.toStdString();
}

void ChatInput::SetText(const std::string &text)
{
    QString shown = QString::fromStdString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // setPlainText resets the caret and the undo history, so equal text is left alone.
    if (shown != m_edit.toPlainText())
        m_edit.setPlainText(shown);
}

int ChatInput::LineCount() const
{
    const QTextDocument *document = m_edit.document();
    int lines = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Lays the block out at the box's width when it is not yet.
        document->documentLayout()->blockBoundingRect(block);
        lines += std::max(1, block.layout()->lineCount());
    }
    // "a\n" is two blocks and counts 1; an empty box is one empty block and counts 0.
    if (lines > 0 && document->lastBlock().text().isEmpty())
        --lines;
    return lines;
}

void ChatInput::Focus()
{
    m_edit.setFocus();
}

void ChatInput::TrimControlEnds()
{
    const QString text = m_edit.toPlainText();
    const QString trimmed = TrimControls(text);
    if (trimmed == text)
        return;
    m_edit.setPlainText(trimmed);
    m_edit.moveCursor(QTextCursor::End);
}
