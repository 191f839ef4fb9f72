#include "app/TranscriptView.h"

#include "app/ColourValue.h"
#include "app/TranscriptLayout.h"
#include "messaging/Transcript.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include <array>

static_assert(TranscriptUnderline == StyleUnderline);

namespace {

// The transcript shows at least the newest 20,000 lines (one block each,
// plus the empty block after the last line break); older ones leave the view,
// not the pending log. This bounds the memory of a long run (about 1 KB a
// line). Removing lines at the top lays the whole document out anew, so they
// go a thousand at a time, not one per appended line.
constexpr int TranscriptKeptBlocks = 20001;
constexpr int TranscriptDropBatch = 1000;

// A message's own line breaks (CR LF from most peers) shown as breaks
// inside its transcript line, so that every line stays one paragraph.
QString OnOneLine(const std::string &text)
{
    QString shown = QString::fromStdString(text);
    shown.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    shown.replace(QLatin1Char('\r'), QChar::LineSeparator);
    return shown;
}

} // namespace

TranscriptView::TranscriptView(QTextEdit &content, TPendingLog &pendingLog, std::function<QTime()> clock,
                               const std::string &ownName)
    : m_content(content)
    , m_pendingLog(pendingLog)
    , m_clock(clock ? std::move(clock) : &QTime::currentTime)
    , m_ownName(ownName)
{
    auto *layout = new TranscriptLayout(content.document(), [&content] { return content.viewport()->height(); });
    content.document()->setDocumentLayout(layout);
    layout->setPaintDevice(content.viewport());
}

QTextCharFormat TranscriptView::RunFormat(const TextRun &run)
{
    QTextCharFormat format;
    format.setFontPointSize(run.pointSize);
    format.setForeground(m_shownColours.Shown(ColourFromValue(run.colour, m_content.palette())));
    format.setFontWeight(run.style & StyleBold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(run.style & StyleItalic);
    format.setFontUnderline(run.style & StyleUnderline);
    format.setFontStrikeOut(run.style & StyleStrikeOut);
    return format;
}

std::string TranscriptView::TimeStamp() const
{
    const QTime now = m_clock();
    return FormatTimeStamp(now.hour(), now.minute(), now.second());
}

void TranscriptView::SetOwnAddresses(std::vector<std::string> addresses)
{
    m_ownAddresses = std::move(addresses);
}

void TranscriptView::Append(const std::vector<TranscriptEntry> &lines)
{
    if (lines.empty())
        return;
    const std::string now = TimeStamp();
    // The format of each part as the line before had it: lines of a batch
    // mostly share them.
    struct PartFormat {
        int pointSize = -1;
        std::int32_t colour = 0;
        unsigned style = 0;
        QTextCharFormat format;
    };
    std::array<PartFormat, 3> formats;
    QTextCursor cursor(m_content.document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (const TranscriptEntry &entry : lines) {
        const std::string &stamp = entry.stamp.empty() ? now : entry.stamp;
        const TranscriptLine line =
            ComposeTranscriptLine(entry.text, stamp, entry.colour, entry.style, m_ownName, m_ownAddresses);
        const std::array<const TextRun *, 3> parts{&line.head, &line.body, &line.stamp};
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const TextRun &run = *parts[i];
            PartFormat &part = formats[i];
            if (part.pointSize != run.pointSize || part.colour != run.colour || part.style != run.style)
                part = {run.pointSize, run.colour, run.style, RunFormat(run)};
            cursor.insertText(OnOneLine(run.text), part.format);
        }
        cursor.insertBlock();
        m_pendingLog.Add(line.head.text + line.body.text, stamp);
    }
    cursor.endEditBlock();
    DropOldLines();
    ShowEnd();
}

void TranscriptView::DropOldLines()
{
    QTextDocument *document = m_content.document();
    const int excess = document->blockCount() - TranscriptKeptBlocks;
    if (excess < TranscriptDropBatch)
        return;
    QTextCursor cursor(document);
    cursor.setPosition(document->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void TranscriptView::ShowEnd()
{
    QTextCursor cursor(m_content.document());
    cursor.movePosition(QTextCursor::End);
    m_content.setTextCursor(cursor);
    m_content.ensureCursorVisible();
    // Down to the document's bottom margin too, so that the view rests at the end.
    m_content.verticalScrollBar()->setValue(m_content.verticalScrollBar()->maximum());
}
