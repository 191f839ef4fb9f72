// The input box: the send keys, trimming and the byte limit.
#include "mainwindow_fixture.h"

// Sends synthetic keys, text inserts and clicks to the window's input box and checks either the
// sendRequested signal or the text left in the box. Qt Test runs initTestCase once, then init and
// cleanup around every test and every data row, so SetUp and TearDown bracket a single row. A
// method ending in _data fills a table, and the test of the same name fetches one row of it per
// run. Tests that need the text to survive a send key first deselect the chat target, so that the
// send refuses.
class ChatInputTest final : public QObject, private MainWindowFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { EnterFolder(); }
    void init() { SetUp(); }
    void cleanup() { TearDown(); }

    void sendKeys_data();
    void sendKeys();
    void ctrlEnterTrimsBothEndsOnRelease_data();
    void ctrlEnterTrimsBothEndsOnRelease();
    void altSLeavesTextUntrimmed();
    void inputLimit_data();
    void inputLimit();
    void sendButtonClick();
};

void ChatInputTest::sendKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("sends");

    QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << 1;
    // Qt reports the keypad key as Key_Enter with KeypadModifier set, so a handler that compared
    // the modifiers with Control alone would fail this row.
    QTest::newRow("Ctrl+keypad Enter") << int(Qt::Key_Enter)
                                       << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::KeypadModifier) << 1;
    QTest::newRow("Ctrl+Shift+Enter") << int(Qt::Key_Return)
                                      << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier) << 1;
    QTest::newRow("Alt+S") << int(Qt::Key_S) << Qt::KeyboardModifiers(Qt::AltModifier) << 1;
    QTest::newRow("Alt+Shift+S") << int(Qt::Key_S) << Qt::KeyboardModifiers(Qt::AltModifier | Qt::ShiftModifier)
                                 << 1;
    // From here on no signal may come: either key without its modifier, Enter with the wrong one,
    // and S with the modifier that belongs to Enter.
    QTest::newRow("Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << 0;
    QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 0;
    QTest::newRow("S") << int(Qt::Key_S) << Qt::KeyboardModifiers() << 0;
    QTest::newRow("Ctrl+S") << int(Qt::Key_S) << Qt::KeyboardModifiers(Qt::ControlModifier) << 0;
}

void ChatInputTest::sendKeys()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, sends);

    // A spy records only what is emitted after its construction, so it has to exist before the key
    // goes down.
    QSignalSpy spy(m_window.get(), &TForm_main::sendRequested);
    QTest::keyClick(Child<QWidget>(QStringLiteral("Chat_edit")), Qt::Key(key), modifiers);
    QCOMPARE(spy.count(), sends);
}

void ChatInputTest::ctrlEnterTrimsBothEndsOnRelease_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("expected");

    // The text has 9 characters, so caret 9 is its end. The press adds a second break there, and
    // the release strips it together with the blanks, the tab and the first break.
    QTest::newRow("caret at end") << " \thello \n" << 9 << "hello";
    QTest::newRow("caret at start") << "hello" << 0 << "hello";
    // Caret 3 lies behind "ab": the press makes " ab\n cd ", and the trim takes only the outer
    // blanks, which leaves "ab\n cd".
    QTest::newRow("caret inside keeps that break") << " ab cd " << 3 << "ab\n cd";
    QTest::newRow("blanks only") << "  \n " << 4 << "";
    // The break added at the end goes, but the full-width spaces must stay. QString::trimmed would
    // strip them too, so it cannot stand in for this trim.
    QTest::newRow("full-width space stays") << "　hi　" << 4 << "　hi　";
}

void ChatInputTest::ctrlEnterTrimsBothEndsOnRelease()
{
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(QString, expected);

    // No chat target: the send refuses and leaves the text to the keys.
    Child<QListWidget>(QStringLiteral("List_Friends"))->setCurrentRow(-1);
    auto *edit = Child<QPlainTextEdit>(QStringLiteral("Chat_edit"));
    edit->setPlainText(text);
    // textCursor returns a copy: moving it has no effect on the box until setTextCursor hands it
    // back. This comes after setPlainText, which puts the caret at the start.
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(caret);
    edit->setTextCursor(cursor);

    QTest::keyPress(edit, Qt::Key_Return, Qt::ControlModifier);
    // Between press and release the break must be in the box, which shows that the trim waits for
    // the release.
    QVERIFY(edit->toPlainText().contains(QLatin1Char('\n')));
    QTest::keyRelease(edit, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(edit->toPlainText(), expected);

    // Any key press disarms the trim: a typed trailing blank stays.
    QTest::keyClick(edit, Qt::Key_End);
    // keyClick presses and releases. A trim still armed would therefore remove this blank on the
    // release.
    QTest::keyClick(edit, Qt::Key_Space);
    QCOMPARE(edit->toPlainText(), expected + QLatin1Char(' '));
}

// The counterpart to the Ctrl+Enter test: with no chat target the outer blanks and the final break
// survive press and release, and no letter s is typed.
void ChatInputTest::altSLeavesTextUntrimmed()
{
    Child<QListWidget>(QStringLiteral("List_Friends"))->setCurrentRow(-1);
    auto *edit = Child<QPlainTextEdit>(QStringLiteral("Chat_edit"));
    edit->setPlainText(QStringLiteral("  abc \n"));
    edit->moveCursor(QTextCursor::End);

    QTest::keyClick(edit, Qt::Key_S, Qt::AltModifier);
    QCOMPARE(edit->toPlainText(), QStringLiteral("  abc \n"));
}

// The limit is 500, counted as one for an ASCII character, two for a Chinese one or a line break,
// and four for the emoji. Text beyond it is cut after the last character that fits whole: 300
// Chinese characters would need 600, so 250 remain.
void ChatInputTest::inputLimit_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<QString>("expected");

    const QString a498(498, QLatin1Char('a'));
    const QString a499(499, QLatin1Char('a'));
    QTest::newRow("ASCII paste cut at 500") << "" << QString(600, QLatin1Char('x')) << QString(500, QLatin1Char('x'));
    QTest::newRow("Chinese counts two") << "" << QString(300, QChar(0x6C49)) << QString(250, QChar(0x6C49));
    QTest::newRow("no half Chinese character") << a499 << QStringLiteral("汉") << a499;
    // 498 + 2 makes exactly 500, so the x behind the Chinese character is dropped.
    QTest::newRow("fits exactly") << a498 << QStringLiteral("汉x") << a498 + QStringLiteral("汉");
    QTest::newRow("line break counts two") << a498 << QStringLiteral("\nb") << a498 + QStringLiteral("\n");
    // 498 + 4 would be 502. In a QString this character is two code units, so a cut by units could
    // leave half of it behind.
    QTest::newRow("four-byte character whole or not at all")
        << a498 << QStringLiteral("\U0001F600") << a498;
    QTest::newRow("within the limit") << "abc" << QStringLiteral("汉字") << QStringLiteral("abc汉字");
}

void ChatInputTest::inputLimit()
{
    QFETCH(QString, before);
    QFETCH(QString, inserted);
    QFETCH(QString, expected);

    auto *edit = Child<QPlainTextEdit>(QStringLiteral("Chat_edit"));
    edit->setPlainText(before);
    edit->moveCursor(QTextCursor::End);
    edit->insertPlainText(inserted);
    QCOMPARE(edit->toPlainText(), expected);

    // Typing into a full box adds nothing.
    if (expected.size() == 500) {
        QTest::keyClick(edit, Qt::Key_Z);
        QCOMPARE(edit->toPlainText(), expected);
    }
}

void ChatInputTest::sendButtonClick()
{
    ShowWindow();
    QSignalSpy spy(m_window.get(), &TForm_main::sendRequested);
    QTest::mouseClick(ColourButton(QStringLiteral("发送")), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    // The options button has no click handler: Space does nothing.
    TColorButton *options = ColourButton(QStringLiteral("选项"));
    options->setFocus();
    // Space is the key that normally presses a focused Qt button, hence the focus first. The count
    // stays at the 1 from the click above.
    QTest::keyClick(options, Qt::Key_Space);
    QCOMPARE(spy.count(), 1);
    QVERIFY(!Child<QMenu>(QStringLiteral("Menu_Set"))->isVisible());
}

QTEST_MAIN(ChatInputTest)
#include "chat_input_test.moc"
