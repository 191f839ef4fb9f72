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

// The mark of a line whose ending is still to come, in its block's state.
int OpenLineState(std::uint64_t tag)
{
    return static_cast<int>(tag % 0x7FFFFFFE);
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
    QTextCursor endOfBody;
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
            // The ending goes before the body's full-width space. A cursor at
            // the end would move on with the stamp inserted there.
            if (parts[i] == &line.body && entry.tag != 0) {
                endOfBody = QTextCursor(m_content.document());
                endOfBody.setPosition(cursor.position() - 1);
            }
        }
        cursor.insertBlock();
        const std::string logText = line.head.text + line.body.text;
        const std::uint64_t logLine = m_pendingLog.Add(logText, stamp);
        if (entry.tag != 0)
            KeepOpen(entry.tag, endOfBody, logLine, logText);
    }
    cursor.endEditBlock();
    DropOldLines();
    ShowEnd();
}

void TranscriptView::KeepOpen(std::uint64_t tag, QTextCursor endOfBody, std::uint64_t logLine, std::string logText)
{
    endOfBody.block().setUserState(OpenLineState(tag));
    m_open[tag] = {std::move(endOfBody), logLine, std::move(logText)};
}

void TranscriptView::Amend(std::uint64_t tag, const std::string &ending)
{
    const auto found = m_open.find(tag);
    if (found == m_open.end())
        return;
    Open line = std::move(found->second);
    m_open.erase(found);
    // A line dropped from the view left its cursor in another one.
    if (line.at.block().userState() == OpenLineState(tag)) {
        line.at.block().setUserState(-1);
        line.at.insertText(QString::fromStdString(ending), line.at.charFormat());
    }
    std::string &text = line.logText;
    text.insert(text.size() - FullWidthSpace.size(), ending);
    m_pendingLog.Amend(line.logLine, text);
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
