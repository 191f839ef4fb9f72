// The transcript: formats, colours, batches and the lines it keeps.
#include "mainwindow_fixture.h"

#include "app/TranscriptView.h"
#include "messaging/Transcript.h"

// Tests the transcript by appending lines and reading back the document's fragments and the
// pending log. Most tests go through the fixture's main window; the last builds its own
// TranscriptView with a fixed clock. A line becomes one block of head, body and time stamp, and an
// empty block follows the last line, so block counts are one above line counts. The pending log
// takes two entries per line, stamp and text, with the newest line in front, and is not trimmed
// along with the view.
class TranscriptViewTest final : public QObject, private MainWindowFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { EnterFolder(); }
    // QTest calls init and cleanup around each data row as well, so no row sees lines appended by
    // another.
    void init() { SetUp(); }
    void cleanup() { TearDown(); }

    void transcriptFormats_data();
    void transcriptFormats();
    void transcriptColourValues_data();
    void transcriptColourValues();
    void transcriptShowsMarkupLiterally();
    void transcriptKeepsCaretAtEndAndScrolls();
    void transcriptFillsPendingLog();
    void transcriptDropsOldestLinesInBatches();
    void transcriptTakesABatchInOneEdit();
    void transcriptBatchPastTheCapKeepsTheNewest();
    void transcriptFormatsStayBoundedWhateverTheColours();
    void lineTakesItsEndingLater_data();
    void lineTakesItsEndingLater();
};

void TranscriptViewTest::transcriptFormats_data()
{
    QTest::addColumn<QString>("computerName");
    QTest::addColumn<QString>("text");
    QTest::addColumn<unsigned>("style");
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("underline");

    // The head runs up to and including the first full-width colon. The body ends in a full-width
    // space that parts it from the stamp.
    QTest::newRow("other host") << "PC2" << "PC1对大家说：hello" << 0u << "PC1对大家说：" << "hello　" << false
                                << false;
    // The sender is compared with the computer's name regardless of case, and a match underlines
    // the body.
    QTest::newRow("own name, other case") << "pc1" << "PC1对大家说：hello" << 0u << "PC1对大家说：" << "hello　"
                                          << false << true;
    // Without a colon there is no head and the whole text is body. Style 5 makes it bold and
    // underlined, whoever sent it.
    QTest::newRow("notice") << "PC2" << "***PC3现在在线" << 5u << "" << "***PC3现在在线　" << true << true;
    // The second colon stays in the body.
    QTest::newRow("two colons") << "PC2" << "A对B说：x：y" << 0u << "A对B说：" << "x：y　" << false << false;
    QTest::newRow("empty text") << "PC2" << "" << 0u << "" << "　" << false << false;
}

void TranscriptViewTest::transcriptFormats()
{
    QFETCH(QString, computerName);
    QFETCH(QString, text);
    QFETCH(unsigned, style);
    QFETCH(QString, head);
    QFETCH(QString, body);
    QFETCH(bool, bold);
    QFETCH(bool, underline);
    // The name has to be set before the line is appended, as it decides the underline.
    MakeWindow(computerName.toStdString());

    m_window->AppendTranscript(text.toStdString(), 255, style);

    const QTextDocument *document = Child<QTextEdit>(QStringLiteral("Chat_Content"))->document();
    // The final newline comes from the empty block after the line.
    QCOMPARE(document->toPlainText(), text + QStringLiteral("　") + Stamp + QLatin1Char('\n'));
    std::vector<Fragment> fragments = Fragments(document->firstBlock());
    // A line without a head has two fragments; an empty one in front keeps body and stamp at
    // indexes 1 and 2 for the checks below.
    if (head.isEmpty())
        fragments.insert(fragments.begin(), Fragment{});
    QCOMPARE(fragments.size(), 3u);

    const Fragment &headPart = fragments[0];
    QCOMPARE(headPart.text, head);
    if (!head.isEmpty()) {
        QCOMPARE(headPart.format.fontPointSize(), 10.0);
        QCOMPARE(headPart.format.foreground().color(), Rgb(0, 0, 0));
        QVERIFY(!headPart.format.fontUnderline());
        QCOMPARE(headPart.format.fontWeight(), int(QFont::Normal));
    }

    const Fragment &bodyPart = fragments[1];
    QCOMPARE(bodyPart.text, body);
    QCOMPARE(bodyPart.format.fontPointSize(), 10.0);
    // The 255 passed above is red, because the lowest byte of a colour value is its red part. It
    // colours the body alone; head and stamp stay black.
    QCOMPARE(bodyPart.format.foreground().color(), Rgb(255, 0, 0));
    QCOMPARE(bodyPart.format.fontWeight(), int(bold ? QFont::Bold : QFont::Normal));
    QCOMPARE(bodyPart.format.fontUnderline(), underline);
    QVERIFY(!bodyPart.format.fontItalic());

    const Fragment &stampPart = fragments[2];
    QCOMPARE(stampPart.text, Stamp);
    QCOMPARE(stampPart.format.fontPointSize(), 7.0);
    QCOMPARE(stampPart.format.foreground().color(), Rgb(0, 0, 0));
    // The stamp keeps its plain look even where the body is bold or underlined.
    QVERIFY(!stampPart.format.fontUnderline());
    QCOMPARE(stampPart.format.fontWeight(), int(QFont::Normal));
}

void TranscriptViewTest::transcriptColourValues_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QColor>("plain"); // invalid: a colour of the palette
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("role");

    const int active = QPalette::Active;
    QTest::newRow("red") << 255 << Rgb(255, 0, 0) << 0 << 0;
    QTest::newRow("blue") << 16711680 << Rgb(0, 0, 255) << 0 << 0;
    // 9744061 is 0x94AEBD. Read from the lowest byte up, that is red 0xBD = 189, green 0xAE = 174
    // and blue 0x94 = 148.
    QTest::newRow("window colour") << 9744061 << Rgb(189, 174, 148) << 0 << 0;
    // With the top bit set, the low byte is the index of a system colour, which is mapped to a
    // palette role. An index without a mapping falls back to the text colour, as do the two
    // special values at the end.
    QTest::newRow("system button face") << int(0x8000000F) << QColor() << active << int(QPalette::Button);
    QTest::newRow("system window text") << int(0x80000008) << QColor() << active << int(QPalette::Text);
    QTest::newRow("system highlight") << int(0x8000000D) << QColor() << active << int(QPalette::Highlight);
    QTest::newRow("unknown system colour") << int(0x800000FF) << QColor() << active << int(QPalette::Text);
    QTest::newRow("no colour") << 0x1FFFFFFF << QColor() << active << int(QPalette::Text);
    QTest::newRow("default colour") << 0x20000000 << QColor() << active << int(QPalette::Text);
}

void TranscriptViewTest::transcriptColourValues()
{
    QFETCH(int, value);
    QFETCH(QColor, plain);
    QFETCH(int, group);
    QFETCH(int, role);
    auto *transcript = Child<QTextEdit>(QStringLiteral("Chat_Content"));
    // Taken from the widget's own palette, so the test doesn't depend on the desktop's theme.
    const QColor expected =
        plain.isValid() ? plain
                        : transcript->palette().color(QPalette::ColorGroup(group), QPalette::ColorRole(role));

    // The text has no colon, so fragment 0 is the coloured body.
    m_window->AppendTranscript("x", value, 0);
    QCOMPARE(Fragments(transcript->document()->firstBlock()).at(0).format.foreground().color(), expected);
}

void TranscriptViewTest::transcriptShowsMarkupLiterally()
{
    const QString text = QStringLiteral("PC1对大家说：<b>bold</b> &amp; <img src=\"x.png\"> <a href=\"http://x\">x</a>");
    m_window->AppendTranscript(text.toStdString(), 0, 0);

    const QTextDocument *document = Child<QTextEdit>(QStringLiteral("Chat_Content"))->document();
    // Tags and the entity must come back character for character; had the text been read as HTML,
    // &amp; would have turned into a plain ampersand.
    QCOMPARE(document->toPlainText(), text + QStringLiteral("　") + Stamp + QLatin1Char('\n'));
    for (const Fragment &fragment : Fragments(document->firstBlock())) {
        QVERIFY(!fragment.format.isImageFormat());
        QVERIFY(!fragment.format.isAnchor());
        QCOMPARE(fragment.format.fontWeight(), int(QFont::Normal));
    }
}

void TranscriptViewTest::transcriptKeepsCaretAtEndAndScrolls()
{
    ShowWindow();
    auto *transcript = Child<QTextEdit>(QStringLiteral("Chat_Content"));
    for (int i = 0; i < 100; ++i)
        m_window->AppendTranscript("PC1对大家说：line " + std::to_string(i), 0, 0);

    QCOMPARE(transcript->document()->blockCount(), 101);
    const QTextCursor caret = transcript->textCursor();
    QVERIFY(!caret.hasSelection());
    // characterCount includes the final paragraph separator, so the last position a cursor can
    // take is one less.
    QCOMPARE(caret.position(), transcript->document()->characterCount() - 1);
    // Without this check the next one could pass as 0 == 0 on a transcript too short to scroll.
    QVERIFY(transcript->verticalScrollBar()->maximum() > 0);
    QCOMPARE(transcript->verticalScrollBar()->value(), transcript->verticalScrollBar()->maximum());
    QVERIFY(transcript->viewport()->rect().contains(transcript->cursorRect()));
}

void TranscriptViewTest::transcriptFillsPendingLog()
{
    m_window->AppendTranscript("PC1对大家说：one", 0, 0);
    m_window->AppendTranscript("***PC3现在在线", 255, 5);

    // The later line comes first, and within a line the stamp precedes the text. The text is
    // stored with its full-width space.
    const std::deque<std::string> expected{"(09:05:07)", "***PC3现在在线　", "(09:05:07)", "PC1对大家说：one　"};
    QVERIFY(m_window->pendingLog().Lines() == expected);
}

void TranscriptViewTest::transcriptDropsOldestLinesInBatches()
{
    const QTextDocument *document = Child<QTextEdit>(QStringLiteral("Chat_Content"))->document();
    const auto append = [this](int number) {
        m_window->AppendTranscript("PC1对大家说：line " + std::to_string(number), 255, 0);
    };
    // Numbers 0 to 20998 make 20999 lines, which is 21000 blocks with the empty last one: the
    // fullest state before a trim.
    for (int number = 0; number < 20999; ++number)
        append(number);
    QCOMPARE(document->blockCount(), 21000);

    append(20999);
    QCOMPARE(document->blockCount(), 20001);
    QCOMPARE(document->firstBlock().text(), QStringLiteral("PC1对大家说：line 1000　") + Stamp);
    const std::vector<Fragment> first = Fragments(document->firstBlock());
    // The first surviving line must keep its three formats when the blocks above it are removed.
    QCOMPARE(first.size(), 3u);
    QCOMPARE(first[0].format.foreground().color(), Rgb(0, 0, 0));
    QCOMPARE(first[1].format.foreground().color(), Rgb(255, 0, 0));
    QCOMPARE(first[1].format.fontPointSize(), 10.0);
    QCOMPARE(first[2].format.fontPointSize(), 7.0);
    QCOMPARE(document->lastBlock().previous().text(), QStringLiteral("PC1对大家说：line 20999　") + Stamp);
    // The pending log keeps every line.
    QCOMPARE(m_window->pendingLog().Lines().size(), 42000u);
}

void TranscriptViewTest::transcriptTakesABatchInOneEdit()
{
    ShowWindow();
    auto *transcript = Child<QTextEdit>(QStringLiteral("Chat_Content"));
    // The spy starts after the window is shown, so it counts just the edits made by the batch.
    QSignalSpy changes(transcript->document(), &QTextDocument::contentsChange);

    m_window->AppendTranscriptLines({{"PC1对大家说：one", 16711680, 0}, {"***PC3现在在线", 255, 5}, {"PC2对大家说：mine", 0, 0}});

    QCOMPARE(changes.size(), 1);
    QCOMPARE(Transcript(), Line(QStringLiteral("PC1对大家说：one")) + Line(QStringLiteral("***PC3现在在线"))
                               + Line(QStringLiteral("PC2对大家说：mine")));
    // Each line formatted as when added alone.
    const std::vector<Fragment> notice = Fragments(transcript->document()->findBlockByNumber(1));
    // A notice has no head, so its body is fragment 0; the next line has one, so its body is
    // fragment 1.
    QCOMPARE(notice[0].format.foreground().color(), Rgb(255, 0, 0));
    QCOMPARE(notice[0].format.fontWeight(), int(QFont::Bold));
    const std::vector<Fragment> mine = Fragments(transcript->document()->findBlockByNumber(2));
    QVERIFY(mine[1].format.fontUnderline());
    // Within a batch too, the last line ends up in front.
    const std::deque<std::string> expected{"(09:05:07)", "PC2对大家说：mine　", "(09:05:07)", "***PC3现在在线　",
                                           "(09:05:07)", "PC1对大家说：one　"};
    QVERIFY(m_window->pendingLog().Lines() == expected);
    QCOMPARE(transcript->verticalScrollBar()->value(), transcript->verticalScrollBar()->maximum());
    QVERIFY(transcript->viewport()->rect().contains(transcript->cursorRect()));
}

void TranscriptViewTest::transcriptBatchPastTheCapKeepsTheNewest()
{
    const auto lines = [](int first, int count) {
        std::vector<TranscriptEntry> batch;
        for (int number = first; number < first + count; ++number)
            batch.push_back({"PC1对大家说：line " + std::to_string(number), 255, 0});
        return batch;
    };
    const QTextDocument *document = Child<QTextEdit>(QStringLiteral("Chat_Content"))->document();
    // Exactly at the cap, so nothing is dropped yet.
    m_window->AppendTranscriptLines(lines(0, 20000));
    QCOMPARE(document->blockCount(), 20001);

    m_window->AppendTranscriptLines(lines(20000, 1500));

    // 20000 + 1500 lines exceed the cap, and the oldest 1500 go, leaving 1500 to 21499. The log
    // has taken two entries for each of the 21500 lines, 43000 in all.
    QCOMPARE(document->blockCount(), 20001);
    QCOMPARE(document->firstBlock().text(), QStringLiteral("PC1对大家说：line 1500　") + Stamp);
    QCOMPARE(document->lastBlock().previous().text(), QStringLiteral("PC1对大家说：line 21499　") + Stamp);
    QCOMPARE(m_window->pendingLog().Lines().size(), 43000u);
}

void TranscriptViewTest::transcriptFormatsStayBoundedWhateverTheColours()
{
    const QTextDocument *document = Child<QTextEdit>(QStringLiteral("Chat_Content"))->document();
    std::vector<TranscriptEntry> batch;
    // The step of 811 gives 20000 different values, the largest 19999 * 811 = 16219189, which
    // still fits in 24 bits, so they are plain colours and not system ones.
    for (std::int32_t colour = 0; colour < 20000; ++colour)
        batch.push_back({"PC1对大家说：hi", colour * 811, 0});
    m_window->AppendTranscriptLines(batch);

    // A QTextDocument keeps the formats it has been given, so one per colour would make the
    // collection grow with the input. Past MaxExactColours, colours therefore have to share
    // formats.
    QVERIFY(static_cast<std::size_t>(document->allFormats().size()) < 2 * MaxExactColours + 100);
    QCOMPARE(Fragments(document->findBlockByNumber(1))[1].format.foreground().color(), Rgb(0x2B, 0x03, 0x00));
}

void TranscriptViewTest::lineTakesItsEndingLater_data()
{
    QTest::addColumn<int>("linesAfter");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("inView");
    QTest::addColumn<bool>("inLog");
    QTest::newRow("the newest line") << 0 << false << true << true;
    QTest::newRow("lines came after it") << 3 << false << true << true;
    // The log has been emptied by then, so the ending reaches the view alone.
    QTest::newRow("stored before its ending came") << 1 << true << true << false;
    // The trim has removed the line from the view, but the log still holds it and must take the
    // ending.
    QTest::newRow("gone from the view") << 21000 << false << false << true;
}

// The own line of a message sent over the link: its ending comes when the
// receipts do, in the colour and size of its body, before its stamp; the
// pending log takes it while the line is there, so the history stores the
// line once, as finally shown.
void TranscriptViewTest::lineTakesItsEndingLater()
{
    QFETCH(int, linesAfter);
    QFETCH(bool, stored);
    QFETCH(bool, inView);
    QFETCH(bool, inLog);
    QTextEdit content;
    TPendingLog log;
    const std::string me = "PC1";
    // The view works on content and log from outside, so both are declared before it and outlive
    // it.
    TranscriptView view(content, log, [] { return QTime(9, 5, 7); }, me);
    view.Append({{"PC2对大家说：before", 0, 0}});
    TranscriptEntry own{"PC1对大家说：hi", 255, 0};
    // The tag is how Amend finds the line again.
    own.tag = 42;
    view.Append({own});
    for (int line = 0; line < linesAfter; ++line)
        view.Append({{"PC2对大家说：after " + std::to_string(line), 0, 0}});
    // Empties the log, as storing its lines would.
    if (stored)
        log.DropOldest(log.Lines().size());

    view.Amend(42, "（已送达）");
    // A line takes one ending: the second call for the same tag and the call for an unknown tag
    // must leave no trace.
    view.Amend(42, "（again）");
    view.Amend(7, "（unknown）");

    const QString amended = QStringLiteral("PC1对大家说：hi（已送达）　09:05:07");
    QTextBlock block = content.document()->firstBlock();
    bool found = false;
    for (; block.isValid(); block = block.next()) {
        QVERIFY(!block.text().contains(QStringLiteral("again")) && !block.text().contains(QStringLiteral("unknown")));
        found = found || block.text() == amended;
    }
    QCOMPARE(found, inView);
    if (inView) {
        const QTextBlock line = content.document()->findBlockByNumber(1);
        QCOMPARE(line.text(), amended);
        const std::vector<Fragment> parts = Fragments(line);
        // Still three fragments: the ending has the body's format and so merges with it, ahead of
        // the full-width space.
        QCOMPARE(parts.size(), 3u);
        QCOMPARE(parts[1].text, QStringLiteral("hi（已送达）　"));
        QCOMPARE(parts[1].format.foreground().color(), Rgb(255, 0, 0));
        QVERIFY(parts[1].format.fontUnderline());
        QCOMPARE(content.document()->findBlockByNumber(0).text(), QStringLiteral("PC2对大家说：before　09:05:07"));
    }
    const std::vector<std::string> lines(log.Lines().begin(), log.Lines().end());
    const bool logged = std::find(lines.begin(), lines.end(), "PC1对大家说：hi（已送达）　") != lines.end();
    QCOMPARE(logged, inLog);
    if (inLog) {
        // Two entries per line, counting the own line and the one before it: with 3 lines after, 2
        // * (3 + 2) = 10. An ending logged as an entry of its own would raise the count.
        QCOMPARE(log.Lines().size(), std::size_t(2 * (linesAfter + 2)));
        // The back of the log is the text of the oldest line.
        QCOMPARE(lines.back(), "PC2对大家说：before　");
    }
}

QTEST_MAIN(TranscriptViewTest)
#include "transcript_view_test.moc"
