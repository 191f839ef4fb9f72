// Chatting through the window: sending, receiving, arrival and departure.
#include "mainwindow_fixture.h"

// Plays whole exchanges through the window and compares three records: the texts m_channel was
// given to send, the transcript shown, and the message boxes requested in m_boxes. Outgoing text
// is typed into the input box, while incoming text enters through Deliver with a sender address
// and port. The records also take in what earlier steps caused, so the tests clear them just
// before the step they check. The last test destroys the window itself and reads the channel's
// record afterwards.
class ChatWidgetsTest final : public QObject, private MainWindowFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { EnterFolder(); }
    void init() { SetUp(); }
    void cleanup() { TearDown(); }

    void sendThroughWindow();
    void sendCountsShownLines_data();
    void sendCountsShownLines();
    void receiveThroughWindow_data();
    void receiveThroughWindow();
    void messengerBoxComesBeforeLine();
    void departureOnDestroy_data();
    void departureOnDestroy();
};

void ChatWidgetsTest::sendThroughWindow()
{
    ShowWindow();
    m_channel.sent.clear();
    auto *edit = Child<QPlainTextEdit>(QStringLiteral("Chat_edit"));
    edit->setFocus();

    QTest::keyClicks(edit, QStringLiteral("hello"));
    QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);

    // Both hosts get the same text. The "0/" in front belongs to the sent form only, as the
    // transcript line below lacks it.
    QCOMPARE(m_channel.sent,
             SentToEach(Names(QStringLiteral("10.0.0.1,10.0.0.3")), QStringLiteral("0/PC2对大家说：hello")));
    QCOMPARE(edit->toPlainText(), QString());
    QCOMPARE(Transcript(), Line(QStringLiteral("PC2对大家说：hello")));
    QVERIFY(m_boxes.isEmpty());
}

void ChatWidgetsTest::sendCountsShownLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("wire"); // empty: refused

    // Five lines is the most that passes. The box holds bare \n, and the sent text has \r\n in its
    // place.
    QTest::newRow("five short lines") << "1\n2\n3\n4\n5" << "0/PC2对大家说：1\r\n2\r\n3\r\n4\r\n5";
    QTest::newRow("six short lines") << "1\n2\n3\n4\n5\n6" << "";
    // 80 times "hello " less the last blank is 479 characters without a single break, so only the
    // wrapping in the narrow box can make it too many lines.
    QTest::newRow("one line wrapped into many") << QStringLiteral("hello ").repeated(80).trimmed() << "";
}

void ChatWidgetsTest::sendCountsShownLines()
{
    QFETCH(QString, text);
    QFETCH(QString, wire);
    ShowWindow();
    // A narrow input box.
    m_window->resize(300, 300);
    // The window system may apply a new size later, so this runs the event loop until it has
    // arrived. The wrapping, and with it the line count, depends on the width.
    QTRY_COMPARE(m_window->size(), QSize(300, 300));
    m_channel.sent.clear();
    auto *edit = Child<QPlainTextEdit>(QStringLiteral("Chat_edit"));
    edit->setFocus();
    edit->setPlainText(text);
    edit->moveCursor(QTextCursor::End);

    QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);

    if (wire.isEmpty()) {
        QVERIFY(m_channel.sent.isEmpty());
        QCOMPARE(BoxTexts(m_boxes), QStringList{QStringLiteral("对不起，你灌太多行水了！")});
        // A refused text must still be there in full. The rows have no blanks at either end, so
        // the trim on key release cannot alter them.
        QCOMPARE(edit->toPlainText(), text);
    } else {
        QCOMPARE(m_channel.sent, SentToEach(Names(QStringLiteral("10.0.0.1,10.0.0.3")), wire));
        QVERIFY(m_boxes.isEmpty());
        QCOMPARE(edit->toPlainText(), QString());
    }
}

void ChatWidgetsTest::receiveThroughWindow_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("line");      // empty: none
    QTest::addColumn<QString>("replyHost"); // empty: no reply

    const QString chat = QStringLiteral("255/PC1对大家说：hi");
    // The chat and the probe each appear twice with the same text and a different sender, so only
    // the address can explain why one of them is dropped.
    QTest::newRow("chat from a member") << chat << "10.0.0.1" << "PC1对大家说：hi" << "";
    QTest::newRow("chat from the blacklist dropped") << chat << "10.0.0.12" << "" << "";
    QTest::newRow("probe answered to port 80") << "SysCmd:isonline" << "10.9.8.7" << "" << "10.9.8.7";
    QTest::newRow("probe from the blacklist dropped") << "SysCmd:isonline" << "10.0.0.12" << "" << "";
    QTest::newRow("arrival notice") << "SysCmd:gonline-PC5" << "10.0.0.5" << "***PC5刚刚上线" << "";
}

void ChatWidgetsTest::receiveThroughWindow()
{
    QFETCH(QString, text);
    QFETCH(QString, from);
    QFETCH(QString, line);
    QFETCH(QString, replyHost);
    m_channel.sent.clear();

    m_channel.Deliver(text.toStdString(), from.toStdString(), 5555);

    QCOMPARE(Transcript(), line.isEmpty() ? QString() : Line(line));
    // An empty replyHost stands for no reply, so one comparison covers both the answer and the
    // silence.
    QCOMPARE(m_channel.sent, SentToEach(Names(replyHost), QStringLiteral("SysCmd:online-PC2")));
    QVERIFY(m_boxes.isEmpty());
}

// The transcript may gain the line only once the box has been closed. The hook in m_whileBoxOpen
// copies the transcript while the box is open, and the copy is compared with the state after
// Deliver returns.
void ChatWidgetsTest::messengerBoxComesBeforeLine()
{
    // Triggering the action brings up a box of its own. It is counted and cleared here, so that
    // the one found later belongs to the message.
    Child<QAction>(QStringLiteral("N_Message"))->trigger();
    QCOMPARE(m_boxes.size(), 1);
    m_boxes.clear();
    QStringList transcriptWhileOpen;
    m_whileBoxOpen = [&] { transcriptWhileOpen << Transcript(); };

    m_channel.Deliver("255/PC1对大家说：hi", "10.0.0.1", ChatPort);

    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].kind, MsgDlg::BoxKind::Plain);
    QCOMPARE(m_boxes[0].caption, QStringLiteral("Mirelo Chat"));
    QCOMPARE(m_boxes[0].text, QStringLiteral("PC1对大家说：hi"));
    // A list holding one empty string, not an empty list: the hook ran exactly once and found
    // nothing in the transcript.
    QCOMPARE(transcriptWhileOpen, QStringList{QString()});
    QCOMPARE(Transcript(), Line(QStringLiteral("PC1对大家说：hi")));
    // The hook refers to a local variable of this test, so it has to go before that variable does.
    m_whileBoxOpen = nullptr;
}

void ChatWidgetsTest::departureOnDestroy_data()
{
    QTest::addColumn<int>("clickedGroup"); // -1: the group selected at start
    QTest::addColumn<QString>("hosts");

    QTest::newRow("group of the start") << -1 << "10.0.0.1,10.0.0.3";
    // The notice must go to the group selected when the window is destroyed, not to the one
    // selected at the start.
    QTest::newRow("group chosen later") << 1 << "10.0.0.5";
}

void ChatWidgetsTest::departureOnDestroy()
{
    QFETCH(int, clickedGroup);
    QFETCH(QString, hosts);
    if (clickedGroup >= 0) {
        ShowWindow();
        ClickGroup(clickedGroup);
    }
    m_channel.sent.clear();

    // The channel belongs to the fixture and outlives the window, so what the destructor sent can
    // still be read. TearDown then runs with an empty m_window.
    m_window.reset();
    QCOMPARE(m_channel.sent, SentToEach(Names(hosts), QStringLiteral("SysCmd:notonline-PC2")));
}

QTEST_MAIN(ChatWidgetsTest)
#include "chat_widgets_test.moc"
