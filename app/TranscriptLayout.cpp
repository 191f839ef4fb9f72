/*
 * Stores a block's height in pixels as its line count, so that the document's line numbers serve
 * as vertical offsets. A change clears the blocks it touched, gives them an estimated height and
 * lays out those the view needs at once; drawing, hit tests and block geometry go through Settle,
 * which lays out a block still waiting. A timer works through the remainder from m_unsettledFrom.
 * Heights that differ from their estimate lead to a repaint and a new size report.
 */
#include "app/TranscriptLayout.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTimerEvent>
#include <QtMath>

#include <climits>

namespace {

// Background layout starts once the document has not changed for a while
// (not during a flood of lines, most of which nobody will scroll back to),
// then goes in short steps, so that it never holds up the event loop.
constexpr int BackgroundDelayMs = 250;
constexpr int BackgroundIntervalMs = 10;
constexpr qint64 BackgroundStepMs = 4;

// Line width of text that does not wrap.
constexpr qreal UnwrappedWidth = 1e7;

const QRectF Everything(0, 0, qreal(INT_MAX), qreal(INT_MAX));

} // namespace

TranscriptLayout::TranscriptLayout(QTextDocument *document, std::function<int()> shownHeight)
    : QAbstractTextDocumentLayout(document)
    , m_shownHeight(std::move(shownHeight))
    , m_lineHeight(QFontMetrics(document->defaultFont()).height())
{
}

qreal TranscriptLayout::Margin() const
{
    return document()->documentMargin();
}

qreal TranscriptLayout::WrapWidth() const
{
    const qreal page = document()->pageSize().width();
    // At least 1, because 0 means no wrapping: a page 5 wide with margins of 4 gives 1, not -3.
    return page > 0 ? qMax(page - 2 * Margin(), qreal(1)) : 0;
}

int TranscriptLayout::Top(const QTextBlock &block) const
{
    // With a margin of 4 and blocks 16, 16 and 32 high above it, a block starts at 68.
    return qRound(Margin()) + block.firstLineNumber();
}

void TranscriptLayout::LayOut(QTextBlock block) const
{
    QTextLayout *layout = block.layout();
    QTextOption option = document()->defaultTextOption();
    option.setTextDirection(block.textDirection());
    const qreal width = WrapWidth();
    if (width <= 0)
        option.setWrapMode(QTextOption::ManualWrap);
    layout->setTextOption(option);

    int height = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(width > 0 ? width : UnwrappedWidth);
        line.setPosition(QPointF(0, height));
        // Each line is rounded up to whole pixels, since a line count is an integer: two lines of
        // 15.2 make 32.
        height += qCeil(line.height());
        m_widestLine = qMax(m_widestLine, line.naturalTextWidth());
    }
    layout->endLayout();

    // A block's length counts its separator, so an empty paragraph has length 1 and leaves the
    // estimate alone.
    if (layout->lineCount() == 1 && block.length() > 1)
        m_lineHeight = height;
    block.setLineCount(height);
}

QTextLayout *TranscriptLayout::Settle(QTextBlock block) const
{
    QTextLayout *layout = block.layout();
    if (layout->lineCount() == 0) {
        const int estimated = block.lineCount();
        LayOut(block);
        if (block.lineCount() != estimated)
            ScheduleSizeReport();
    }
    // Compared on each call, even for a block laid out long ago: blocks above may have changed
    // height since, and a layout does not move by itself.
    const QPointF place(Margin(), Top(block));
    if (layout->position() != place)
        layout->setPosition(place);
    return layout;
}

QTextBlock TranscriptLayout::BlockAt(qreal y) const
{
    // A pixel offset below the margin is a line number here, so the document finds the block
    // without a scan from the top.
    const QTextBlock block = document()->findBlockByLineNumber(qMax(0, qFloor(y - Margin())));
    return block.isValid() ? block : document()->lastBlock();
}

void TranscriptLayout::draw(QPainter *painter, const PaintContext &context)
{
    const QRectF clip = context.clip.isValid() ? context.clip : Everything;
    for (QTextBlock block = BlockAt(clip.top()); block.isValid(); block = block.next()) {
        // Settled before its top and height are read. Going downwards, a block's real height is
        // counted before the next one's top is taken.
        Settle(block);
        const int top = Top(block);
        if (top > clip.bottom())
            break;
        if (top + block.lineCount() >= clip.top())
            DrawBlock(painter, context, block);
    }
}

void TranscriptLayout::DrawBlock(QPainter *painter, const PaintContext &context, const QTextBlock &block) const
{
    const int start = block.position();
    const int length = block.length();
    QList<QTextLayout::FormatRange> selections;
    for (const Selection &selection : context.selections) {
        // Selections are cut to the block and made relative to it: 90 to 105 in a block at 100
        // becomes 0 to 5.
        const int from = qMax(selection.cursor.selectionStart() - start, 0);
        const int to = qMin(selection.cursor.selectionEnd() - start, length);
        if (from < to)
            selections.append({from, to - from, selection.format});
    }
    QTextLayout *layout = block.layout();
    painter->setPen(context.palette.color(QPalette::Text));
    // No offset is added, since the layout already holds its document position; the block must
    // have gone through Settle first.
    layout->draw(painter, QPointF(), selections, context.clip);
    if (context.cursorPosition >= start && context.cursorPosition < start + length)
        layout->drawCursor(painter, QPointF(), context.cursorPosition - start, m_cursorWidth);
}

int TranscriptLayout::hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const
{
    QTextBlock block = BlockAt(point.y());
    QTextLayout *layout = Settle(block);
    // Laid out, the block may have come out shorter than counted.
    while (point.y() >= Top(block) + block.lineCount() && block.next().isValid()) {
        block = block.next();
        layout = Settle(block);
    }
    const QPointF local = point - layout->position();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const bool lastLine = i + 1 == layout->lineCount();
        // The first line that ends below the point is taken; the last one also takes points below
        // it.
        if (local.y() >= line.y() + line.height() && !lastLine)
            continue;
        const bool onText = local.y() >= line.y() && local.y() < line.y() + line.height() && local.x() >= line.x()
            && local.x() <= line.x() + line.naturalTextWidth();
        if (accuracy == Qt::ExactHit && !onText)
            return -1;
        return block.position() + line.xToCursor(local.x());
    }
    return -1;
}

int TranscriptLayout::pageCount() const
{
    return 1;
}

QSizeF TranscriptLayout::documentSize() const
{
    const qreal page = document()->pageSize().width();
    // Unwrapped, the width follows the widest line laid out so far and does not shrink when that
    // line leaves.
    const qreal width = page > 0 ? page : m_widestLine + 2 * Margin();
    return {width, document()->lineCount() + 2 * Margin()};
}

QRectF TranscriptLayout::frameBoundingRect(QTextFrame *frame) const
{
    if (frame != document()->rootFrame())
        return {};
    return {QPointF(), documentSize()};
}

QRectF TranscriptLayout::blockBoundingRect(const QTextBlock &block) const
{
    if (!block.isValid())
        return {};
    Settle(block);
    const qreal width = WrapWidth() > 0 ? WrapWidth() : m_widestLine;
    return QRectF(Margin(), Top(block), width, block.lineCount());
}

// A waiting position of 500 becomes 470 when 50 characters at 100 are replaced by 20; one inside
// the removed range falls back to the range's start. The -1 for none fits neither case and stays.
void TranscriptLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    // Positions behind the change moved with it.
    if (m_unsettledFrom >= from + charsRemoved)
        m_unsettledFrom += charsAdded - charsRemoved;
    else if (m_unsettledFrom > from)
        m_unsettledFrom = from;

    const QTextBlock first = document()->findBlock(from);
    Unsettle(first, from + charsAdded);
    Q_EMIT update(QRectF(0, first.isValid() ? Top(first) : 0, qreal(INT_MAX), qreal(INT_MAX)));
    ReportSize();
}

void TranscriptLayout::Unsettle(QTextBlock first, int end)
{
    if (!first.isValid())
        return;
    // The end is exclusive, so a change that stops where a block starts leaves that block alone. A
    // pure removal still covers the first block.
    QTextBlock last = document()->findBlock(qMax(first.position(), end - 1));
    if (!last.isValid())
        last = document()->lastBlock();
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        block.clearLayout();
        block.setLineCount(m_lineHeight);
        if (block == last)
            break;
    }

    // What the view shows at the end is laid out at once, newest first, and
    // so is a single changed block anywhere.
    const int shown = last.next().isValid() ? 0 : m_shownHeight();
    // With a view 600 high and blocks of 20, up to thirty are laid out. When shown is 0, the first
    // pass already ends the loop.
    int covered = 0;
    for (QTextBlock block = last; block.isValid(); block = block.previous()) {
        LayOut(block);
        covered += block.lineCount();
        if (block == first || covered >= shown)
            break;
    }

    // The walk went backwards, so once the first block is laid out, those after it in the change
    // are too.
    if (first.layout()->lineCount() > 0)
        return;
    m_unsettledFrom = m_unsettledFrom < 0 ? first.position() : qMin(m_unsettledFrom, first.position());
    // Starting the timer again restarts its wait, so a further change that leaves blocks waiting
    // pushes the work back.
    m_background.start(BackgroundDelayMs, this);
}

void TranscriptLayout::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_background.timerId())
        SettleInBackground();
    else
        QAbstractTextDocumentLayout::timerEvent(event);
}

void TranscriptLayout::SettleInBackground()
{
    QElapsedTimer clock;
    clock.start();
    bool changed = false;
    QTextBlock block = document()->findBlock(qMax(m_unsettledFrom, 0));
    // The clock is read between blocks, so a step can overrun by the block in hand.
    while (block.isValid() && clock.elapsed() < BackgroundStepMs) {
        if (block.layout()->lineCount() == 0) {
            const int estimated = block.lineCount();
            LayOut(block);
            changed = changed || block.lineCount() != estimated;
        }
        block = block.next();
    }
    if (block.isValid()) {
        m_unsettledFrom = block.position();
        m_background.start(BackgroundIntervalMs, this);
    } else {
        m_unsettledFrom = -1;
        m_background.stop();
    }
    if (changed)
        ReportLaterChange();
}

void TranscriptLayout::ScheduleSizeReport() const
{
    // However many blocks one painting settles, a single report is queued for them.
    if (m_sizeReportScheduled)
        return;
    m_sizeReportScheduled = true;
    // Not from within painting or a question about a block: the view may
    // change its scroll bars in answer.
    QMetaObject::invokeMethod(const_cast<TranscriptLayout *>(this), &TranscriptLayout::ReportLaterChange,
                              Qt::QueuedConnection);
}

void TranscriptLayout::ReportLaterChange()
{
    // Cleared first, so that a height change found while the signals are handled can queue another
    // report.
    m_sizeReportScheduled = false;
    // Blocks above the view may have changed height: what it shows moved.
    Q_EMIT update(Everything);
    ReportSize();
}

void TranscriptLayout::ReportSize()
{
    const QSizeF size = documentSize();
    if (size == m_reportedSize)
        return;
    // Stored before the signal, so that a nested call with the same size stops at the check above.
    m_reportedSize = size;
    Q_EMIT documentSizeChanged(size);
}
