#pragma once

#include <QAbstractTextDocumentLayout>
#include <QBasicTimer>

#include <functional>

class QTextLayout;

// Lays out the transcript's document: paragraphs of formatted runs, one
// below the other inside the document margin, wrapped at the page width.
// Qt's own layout moves every paragraph below a change and lays out every
// new one at once; with tens of thousands of lines that made adding lines
// and dropping the oldest ones cost more the longer the transcript was.
// Here a paragraph's top is the sum of the heights above it, which the
// document itself keeps in its block tree (each block's line count holds its
// height in pixels), so that both cost the same at any length. The newest
// paragraphs, those the view shows at the end, are laid out when they
// arrive; others when they are painted or asked about, and the rest a little
// at a time in the background. Until then a paragraph counts one line high.
class TranscriptLayout final : public QAbstractTextDocumentLayout {
    Q_OBJECT
    Q_PROPERTY(int cursorWidth READ cursorWidth WRITE setCursorWidth)
public:
    // shownHeight tells how much of the document's end the view shows.
    TranscriptLayout(QTextDocument *document, std::function<int()> shownHeight);

    void draw(QPainter *painter, const PaintContext &context) override;
    int hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override;
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame *frame) const override;
    QRectF blockBoundingRect(const QTextBlock &block) const override;

    int cursorWidth() const { return m_cursorWidth; }
    void setCursorWidth(int width) { m_cursorWidth = width; }
    // No paragraph waits to be laid out.
    bool isSettled() const { return m_unsettledFrom < 0; }

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;
    void timerEvent(QTimerEvent *event) override;

private:
    qreal Margin() const;
    // Width the text wraps at; 0 when it does not wrap.
    qreal WrapWidth() const;
    int Top(const QTextBlock &block) const;
    // Lays block out unless it is, and puts it at its place.
    QTextLayout *Settle(QTextBlock block) const;
    void LayOut(QTextBlock block) const;
    // The block under document height y (clamped to the document).
    QTextBlock BlockAt(qreal y) const;
    void DrawBlock(QPainter *painter, const PaintContext &context, const QTextBlock &block) const;
    // Marks the blocks from first up to the end of the change as not laid
    // out, and lays out those the view shows at the end.
    void Unsettle(QTextBlock first, int end);
    void SettleInBackground();
    // After blocks were laid out later than their change.
    void ScheduleSizeReport() const;
    void ReportLaterChange();
    void ReportSize();

    std::function<int()> m_shownHeight;
    int m_cursorWidth = 1;
    // Height of a one-line paragraph, as laid out last.
    mutable int m_lineHeight;
    mutable qreal m_widestLine = 0;
    // Position from which blocks may wait to be laid out; -1 when none does.
    int m_unsettledFrom = -1;
    QBasicTimer m_background;
    mutable bool m_sizeReportScheduled = false;
    QSizeF m_reportedSize;
};
