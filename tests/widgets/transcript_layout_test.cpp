/*
 * Puts TranscriptLayout into a real QTextEdit and checks it from outside, with Qt's own layout as
 * the measure for heights and line breaks. TranscriptEdit builds the box and AddLines fills it
 * with text of a known pattern. The newest lines are laid out at once and the older ones when the
 * event loop is idle, so tests that need final heights wait for isSettled first, and the one about
 * the delay looks before the loop runs again.
 */
#include "app/TranscriptLayout.h"

#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextLayout>

#include <memory>

namespace {

QTextCharFormat RunFormat(qreal pointSize, const QColor &colour, bool bold = false)
{
    QTextCharFormat format;
    format.setFontPointSize(pointSize);
    format.setForeground(colour);
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    return format;
}

// Lines as the transcript has them: who spoke in black, the message in its
// colour, a small stamp; every third one long enough to wrap, every fifth a
// bold red notice.
void AddLines(QTextEdit &edit, int count, int first = 0)
{
    QTextCursor cursor(edit.document());
    cursor.movePosition(QTextCursor::End);
    // One edit block makes all the insertions a single change for the layout; without it every run
    // of text would be reported separately.
    cursor.beginEditBlock();
    for (int i = first; i < first + count; ++i) {
        // The notice goes before the long message: 3, 6, 9 and 12 are long, but 15 is a notice
        // although it divides by 3.
        if (i % 5 == 0) {
            cursor.insertText(QStringLiteral("***PC%1现在在线　").arg(i), RunFormat(10, Qt::red, true));
        } else {
            cursor.insertText(QStringLiteral("PC1对大家说："), RunFormat(10, Qt::black));
            const QString message = i % 3 == 0 ? QStringLiteral("第 %1 条消息，很长很长 hello everyone ").arg(i).repeated(4)
                                               : QStringLiteral("第 %1 条消息 hello").arg(i);
            cursor.insertText(message + QStringLiteral("　"), RunFormat(10, Qt::blue));
        }
        cursor.insertText(QStringLiteral("09:05:07"), RunFormat(7, Qt::black));
        // Line i ends up in block i when the box was empty, and one empty block is left after the
        // last line.
        cursor.insertBlock();
    }
    cursor.endEditBlock();
}

// A read-only text box showing its document through TranscriptLayout.
std::unique_ptr<QTextEdit> TranscriptEdit(int width, int height)
{
    auto edit = std::make_unique<QTextEdit>();
    edit->setReadOnly(true);
    edit->setUndoRedoEnabled(false);
    // A bar that came and went would change the viewport's width, and with it where lines wrap.
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QTextEdit *view = edit.get();
    // The document owns the layout and the box owns the document, so the view held by the callback
    // outlives it.
    auto *layout = new TranscriptLayout(edit->document(), [view] { return view->viewport()->height(); });
    edit->document()->setDocumentLayout(layout);
    // Font sizes are in points; the device's resolution turns them into pixels, so it has to be
    // the one painted on.
    layout->setPaintDevice(edit->viewport());
    edit->resize(width, height);
    edit->show();
    return edit;
}

// Null if the document has another kind of layout, as a plain QTextEdit does.
TranscriptLayout *LayoutOf(QTextEdit &edit)
{
    return qobject_cast<TranscriptLayout *>(edit.document()->documentLayout());
}

void ShowEnd(QTextEdit &edit)
{
    edit.moveCursor(QTextCursor::End);
    edit.ensureCursorVisible();
    // Set last, so that the maximum read takes in whatever was laid out while moving the cursor.
    edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum());
}

} // namespace

class TranscriptLayoutTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void placesBlocksAsQtsOwnLayout_data();
    void placesBlocksAsQtsOwnLayout();
    void newestLinesAreLaidOutAtOnceTheOthersWhenIdle();
    void droppingTheOldestLinesMovesTheOthersUp();
    void pointsFindTheCharacterUnderThem();
    void paintsTheTextInItsColoursAndTheSelection();
};

void TranscriptLayoutTest::placesBlocksAsQtsOwnLayout_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("wide") << 520;
    QTest::newRow("narrow, lines wrap") << 180;
}

void TranscriptLayoutTest::placesBlocksAsQtsOwnLayout()
{
    QFETCH(int, width);
    QTextEdit qts;
    qts.setReadOnly(true);
    qts.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Same width and same scroll bar policy as the other box, so both wrap at the same place.
    qts.resize(width, 300);
    qts.show();
    const std::unique_ptr<QTextEdit> ours = TranscriptEdit(width, 300);
    QVERIFY(QTest::qWaitForWindowExposed(ours.get()));
    AddLines(qts, 60);
    AddLines(*ours, 60);
    QTRY_VERIFY(LayoutOf(*ours)->isSettled());

    const QAbstractTextDocumentLayout *reference = qts.document()->documentLayout();
    const QAbstractTextDocumentLayout *layout = ours->document()->documentLayout();
    QCOMPARE(layout->documentSize().height(), reference->documentSize().height());
    // Both documents got the same lines, so their blocks pair up one to one and checking the end
    // of one is enough.
    for (QTextBlock block = ours->document()->begin(), other = qts.document()->begin(); block.isValid();
         block = block.next(), other = other.next()) {
        QCOMPARE(layout->blockBoundingRect(block).top(), reference->blockBoundingRect(other).top());
        QCOMPARE(block.layout()->lineCount(), other.layout()->lineCount());
    }
}

void TranscriptLayoutTest::newestLinesAreLaidOutAtOnceTheOthersWhenIdle()
{
    const std::unique_ptr<QTextEdit> edit = TranscriptEdit(300, 200);
    // Waiting runs the event loop, so it is done before the lines are added; afterwards it would
    // give the older lines time to be laid out.
    QVERIFY(QTest::qWaitForWindowExposed(edit.get()));
    AddLines(*edit, 2000);
    ShowEnd(*edit);

    const QTextDocument *document = edit->document();
    // The last block is the empty one AddLines leaves, so the newest line is the one before it.
    // Zero lines in the first block mean it has not been laid out yet.
    QVERIFY(document->lastBlock().previous().layout()->lineCount() > 0);
    QCOMPARE(document->firstBlock().layout()->lineCount(), 0);
    QVERIFY(!LayoutOf(*edit)->isSettled());
    QVERIFY(edit->viewport()->rect().contains(edit->cursorRect()));
    QCOMPARE(edit->verticalScrollBar()->value(), edit->verticalScrollBar()->maximum());

    // Two thousand lines take many idle turns, hence more than the usual five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(LayoutOf(*edit)->isSettled(), 20000);
    QVERIFY(document->firstBlock().layout()->lineCount() > 0);
    // The true heights are known now: the end is still where the view is.
    ShowEnd(*edit);
    QVERIFY(edit->viewport()->rect().contains(edit->cursorRect()));
}

void TranscriptLayoutTest::droppingTheOldestLinesMovesTheOthersUp()
{
    const std::unique_ptr<QTextEdit> edit = TranscriptEdit(300, 200);
    AddLines(*edit, 100);
    QTRY_VERIFY(LayoutOf(*edit)->isSettled());
    QTextDocument *document = edit->document();
    const QAbstractTextDocumentLayout *layout = document->documentLayout();
    const QTextBlock kept = document->findBlockByNumber(40);
    // The first block starts below the document's margin, so the top of block 40 less that margin
    // is the height of blocks 0 to 39.
    const qreal droppedHeight = layout->blockBoundingRect(kept).top() - document->documentMargin();
    const qreal heightBefore = layout->documentSize().height();

    QTextCursor cursor(document);
    // A new cursor stands at position 0 and its anchor stays there, so the selection covers
    // exactly the first 40 blocks with their line ends.
    cursor.setPosition(kept.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();

    QCOMPARE(document->firstBlock().text(), kept.text());
    QCOMPARE(layout->blockBoundingRect(document->firstBlock()).top(), document->documentMargin());
    QCOMPARE(layout->documentSize().height(), heightBefore - droppedHeight);
    // No event loop ran since the removal, so the layout must have kept the heights it knew
    // instead of starting over.
    QVERIFY(LayoutOf(*edit)->isSettled());
}

void TranscriptLayoutTest::pointsFindTheCharacterUnderThem()
{
    const std::unique_ptr<QTextEdit> edit = TranscriptEdit(180, 300);
    QVERIFY(QTest::qWaitForWindowExposed(edit.get()));
    AddLines(*edit, 10);
    // Line 3 wraps: positions on its first and later lines.
    const QTextBlock block = edit->document()->findBlockByNumber(3);
    // The rectangle is not used; asking for it lets the layout deal with this block before its
    // lines are counted.
    edit->document()->documentLayout()->blockBoundingRect(block);
    QVERIFY(block.layout()->lineCount() > 1);
    // Offsets 0 and 2 lie in the speaker's name, 9 in the message. The length counts the block's
    // end too, so length - 3 is just before the last two digits of the stamp.
    for (const int offset : {0, 2, 9, block.length() - 3}) {
        QTextCursor cursor(block);
        cursor.setPosition(block.position() + offset);
        const QRect caret = edit->cursorRect(cursor);
        // There and back: the middle of the caret's rectangle must lead to the position it was
        // drawn for.
        QCOMPARE(edit->cursorForPosition(caret.center()).position(), block.position() + offset);
    }
    // Below the last line the nearest is the end; off the text nothing is hit exactly.
    const QAbstractTextDocumentLayout *layout = edit->document()->documentLayout();
    const QPointF below(5, layout->documentSize().height() + 50);
    // characterCount includes the final block end, so one less is the last position a cursor can
    // have.
    QCOMPARE(layout->hitTest(below, Qt::FuzzyHit), edit->document()->characterCount() - 1);
    QCOMPARE(layout->hitTest(below, Qt::ExactHit), -1);
}

void TranscriptLayoutTest::paintsTheTextInItsColoursAndTheSelection()
{
    const std::unique_ptr<QTextEdit> edit = TranscriptEdit(300, 200);
    QVERIFY(QTest::qWaitForWindowExposed(edit.get()));
    AddLines(*edit, 1);
    // Grabs the viewport anew at every call, so a later count sees the selection made in between.
    const auto count = [&](const std::function<bool(QColor)> &wanted) {
        const QImage picture = edit->viewport()->grab().toImage();
        int found = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x)
                found += wanted(picture.pixelColor(x, y)) ? 1 : 0;
        }
        return found;
    };
    // The first line is a red notice.
    QVERIFY(count([](QColor c) { return c.red() > 200 && c.green() < 80 && c.blue() < 80; }) > 20);

    const QColor highlight = edit->palette().color(QPalette::Highlight);
    // None before selecting, so the pixels found afterwards can only come from the selection.
    QCOMPARE(count([&](QColor c) { return c == highlight; }), 0);
    edit->selectAll();
    QVERIFY(count([&](QColor c) { return c == highlight; }) > 100);
}

QTEST_MAIN(TranscriptLayoutTest)
#include "transcript_layout_test.moc"
