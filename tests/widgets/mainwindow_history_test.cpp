/*
 * Drives a real main window and checks what reaches History.dat, which boxes are asked and whether
 * the quit service is called. The init step gives each window a fixed time, date and computer
 * name, so the text that Append feeds in can be compared with what Lines builds. All tests use the
 * same file names in one temporary folder, so cleanup has to leave it empty for the next test.
 * Some stores finish after control has returned to the test, and those results are polled with the
 * QTRY macros; close and EndSession are checked at once.
 */
#include "app/Unit_main.h"
#include "modal.h"
#include "controls/MsgDlg.h"
#include "history/Form_History.h"
#include "messaging/DatagramChannel.h"
#include "platform/XmlDocument.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// These tests neither send nor receive, so only the port has a real value.
class NullChannel final : public DatagramChannel {
public:
    int LocalPort() const override { return ChatPort; }
    void SendDatagram(std::string_view) override {}
    std::string ReadDatagram() override { return {}; }
};

const QString HistoryFile = QStringLiteral("History.dat");
// Lines spells this time out as "(09:05:07)", so the two must change together.
const QTime FixedTime(9, 5, 7);
// Gives the default key of StoredDay, D2004-5-17, in which the month has no leading zero.
const QDate FixedDate(2004, 5, 17);
const QString Question = QStringLiteral("你确定要退出？");
const QString WriteFailure = QStringLiteral("文件读错误,请检查是否有足够的磁盘空间！");

// The text of a day of History.dat; "(none)" without the day or the file.
QString StoredDay(const std::string &key = "D2004-5-17")
{
    // An XmlError gives the same answer as a missing day, so a test can poll from before the file
    // exists until a store has written it.
    try {
        XmlDocument doc;
        doc.LoadFromFile(HistoryFile.toStdString());
        const XmlNode day = doc.DocumentElement().ChildNodes().FindNode(key);
        return day ? QString::fromStdString(day.Text()) : QStringLiteral("(none)");
    } catch (const XmlError &) {
        return QStringLiteral("(none)");
    }
}

QString Lines(int first, int last)
{
    QString text;
    for (int i = last; i >= first; --i)
        text += QStringLiteral("(09:05:07)\r\nline %1　\r\n").arg(i);
    return text;
}

} // namespace

// The main window's side of the history: the viewer's menu entry, the stores
// at exit, periodically and when the session ends.
class MainWindowHistoryTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void viewerStoresFirstAndShowsToday();
    void viewerOnADayWithoutRecord();
    void aFailedStoreIsToldAndTheProgramGoesOn_data();
    void aFailedStoreIsToldAndTheProgramGoesOn();
    void exitStoresTheRun();
    void aKilledRunIsStoredAtTheNextStartAndToldOnce();
    void linesTheJournalCannotTakeAreToldOnceAndWrittenLater();
    void noTimerRunsWhileTheLogIsEmpty();
    void storedPastAThousandLines();
    void storedWhenTheWaitIsOver();
    void sessionEndStoresAndQuitsWithoutAsking();

private:
    void Append(int first, int last);
    QTimer *StoreTimer() const;

    QTemporaryDir m_folder;
    // Declared before m_window and so destroyed after it, because the window is given a pointer to
    // it.
    NullChannel m_channel;
    std::unique_ptr<TForm_main> m_window;
    QStringList m_boxes;
    // Calls of the quit service, which here only counts, so the test program keeps running.
    int m_quits = 0;
    // The viewer's text when it was shown; its date picker's date.
    QString m_viewerText;
    // Set inside the modal callback and checked after it, since a QVERIFY in a lambda would leave
    // only the lambda, not the test.
    bool m_viewerShown = false;
};

void MainWindowHistoryTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(QDir::setCurrent(m_folder.path()));
}

// Tests also call this directly after dropping the window to play a restart: cleanup has not run
// then, so the new window finds the files of the old one.
void MainWindowHistoryTest::init()
{
    m_boxes.clear();
    m_quits = 0;
    m_viewerText.clear();
    m_viewerShown = false;
    // In place before the window is built, since a start after a lost run brings up a box by
    // itself. IDYES lets a close pass the exit question.
    MsgDlg::SetScriptedAnswerer([this](const MsgDlg::BoxRequest &request) {
        m_boxes << request.text;
        return IDYES;
    });
    m_window = std::make_unique<TForm_main>(MainWindowServices{.channel = &m_channel,
                                                               .readComputerName = [] { return std::string("PC2"); },
                                                               .currentTime = [] { return FixedTime; },
                                                               .currentDate = [] { return FixedDate; },
                                                               .quit = [this] { ++m_quits; }});
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void MainWindowHistoryTest::cleanup()
{
    // Dropping a window that was not closed stores nothing and can leave its journal behind. The
    // journal is removed below, or the next test's window would recover those lines and ask an
    // extra box.
    m_window.reset();
    MsgDlg::SetScriptedAnswerer({});
    QFile::remove(HistoryFile);
    // For the test that puts a folder under this name, which QFile::remove does not delete.
    QDir().rmdir(HistoryFile);
    QFile::remove(HistoryFile + QStringLiteral(".journal"));
    QFile::remove(HistoryFile + QStringLiteral(".journal.storing"));
    QFile::remove(QStringLiteral("Friend.dat"));
}

void MainWindowHistoryTest::Append(int first, int last)
{
    // One entry counts as two lines in the pending log, its time and its text.
    for (int i = first; i <= last; ++i)
        m_window->AppendTranscript("line " + std::to_string(i), 0, 0);
}

QTimer *MainWindowHistoryTest::StoreTimer() const
{
    return m_window->findChild<QTimer *>(QStringLiteral("Timer_Store"));
}

void MainWindowHistoryTest::viewerStoresFirstAndShowsToday()
{
    Append(1, 2);
    // Registered before the trigger below, which returns only after the viewer has been closed.
    WhenModalShown([this](QWidget *modal) {
        auto *viewer = qobject_cast<TForm_History *>(modal);
        m_viewerShown = viewer != nullptr;
        if (!viewer)
            return;
        // The store runs beside the window; the day is read once it is over.
        const auto *text = viewer->findChild<QPlainTextEdit *>(QStringLiteral("Chat_Content"));
        // The result is dropped on purpose: on a timeout the viewer must still be closed, and the
        // comparison after the trigger then fails.
        static_cast<void>(QTest::qWaitFor([text] { return !text->toPlainText().isEmpty(); }));
        m_viewerText = text->toPlainText();
        viewer->reject();
    });
    m_window->findChild<QAction *>(QStringLiteral("N_Histroy"))->trigger();

    QVERIFY(m_viewerShown);
    // The CR LF of the file shows as a single line feed in the text widget.
    QCOMPARE(m_viewerText, QStringLiteral("(09:05:07)\nline 2　\n(09:05:07)\nline 1　\n"));
    QVERIFY(m_window->pendingLog().Lines().empty());
    QCOMPARE(StoredDay(), Lines(1, 2));
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(!StoreTimer()->isActive());
}

void MainWindowHistoryTest::viewerOnADayWithoutRecord()
{
    WhenModalShown([this](QWidget *modal) {
        m_viewerShown = qobject_cast<TForm_History *>(modal) != nullptr;
        static_cast<void>(QTest::qWaitFor([this] { return !m_boxes.isEmpty(); }));
        modal->close();
    });
    m_window->findChild<QAction *>(QStringLiteral("N_Histroy"))->trigger();
    QCOMPARE(m_boxes, QStringList {QStringLiteral("没有该天的历史记录!")});
    QVERIFY(m_viewerShown);
}

void MainWindowHistoryTest::aFailedStoreIsToldAndTheProgramGoesOn_data()
{
    QTest::addColumn<int>("quitAnyway");
    QTest::newRow("stays") << IDNO;
    QTest::newRow("quits anyway") << IDYES;
}

void MainWindowHistoryTest::aFailedStoreIsToldAndTheProgramGoesOn()
{
    QFETCH(int, quitAnyway);
    // A folder under the file's name makes the write fail without relying on permissions.
    QVERIFY(QDir().mkdir(HistoryFile));
    Append(1, 1);
    WhenModalShown([this](QWidget *modal) {
        m_viewerShown = qobject_cast<TForm_History *>(modal) != nullptr;
        static_cast<void>(QTest::qWaitFor([this] { return m_boxes.size() >= 2; }));
        modal->close();
    });
    m_window->findChild<QAction *>(QStringLiteral("N_Histroy"))->trigger();
    // Told once; the viewer then finds no record of today.
    QCOMPARE(m_boxes.size(), 2);
    QCOMPARE(m_boxes[1], QStringLiteral("没有该天的历史记录!"));
    // What happened first, the classic line last.
    QVERIFY2(m_boxes[0].startsWith(QStringLiteral("历史记录文件 ") + QDir::current().absoluteFilePath(HistoryFile)
                                   + QStringLiteral(" 无法写入：")),
             qPrintable(m_boxes[0]));
    QVERIFY2(m_boxes[0].contains(QStringLiteral("那里是一个文件夹")), qPrintable(m_boxes[0]));
    QVERIFY2(m_boxes[0].endsWith(QLatin1Char('\n') + WriteFailure), qPrintable(m_boxes[0]));
    QCOMPARE(m_quits, 0);
    QVERIFY(m_viewerShown);
    // The failed store left the entry in the log, as its time line and its text line.
    QCOMPARE(m_window->pendingLog().Lines().size(), 2u);

    // The exit asks whether to lose the lines.
    m_boxes.clear();
    // The exit question always gets IDYES, so the close reaches the second question, which gets
    // the row's answer.
    MsgDlg::SetScriptedAnswerer([this, quitAnyway](const MsgDlg::BoxRequest &request) {
        m_boxes << request.text;
        return request.text == Question ? IDYES : quitAnyway;
    });
    QCOMPARE(m_window->close(), quitAnyway == IDYES);
    QCOMPARE(m_boxes, (QStringList {Question, QStringLiteral("历史记录仍无法保存，现在退出，尚未保存的记录将丢失。仍要退出吗？")}));
    if (quitAnyway == IDYES)
        return;
    // Once the file can be written the next store takes every line.
    QVERIFY(QDir().rmdir(HistoryFile));
    // The second question would still get IDNO here, so this close succeeds only because the store
    // does and the question is not asked.
    QVERIFY(m_window->close());
    QCOMPARE(StoredDay(), Lines(1, 1));
}

void MainWindowHistoryTest::exitStoresTheRun()
{
    Append(1, 3);
    // The store is over when close returns, so the file is read without waiting.
    QVERIFY(m_window->close());
    QCOMPARE(m_boxes, QStringList {Question});
    QCOMPARE(StoredDay(), Lines(1, 3));
}

void MainWindowHistoryTest::aKilledRunIsStoredAtTheNextStartAndToldOnce()
{
    Append(1, 3);
    // Gone without the exit's store, as when killed.
    m_window.reset();
    // The entries are not in the history yet; the next window has to take them from the journal.
    QCOMPARE(StoredDay(), QStringLiteral("(none)"));
    init();
    QTRY_COMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0], QStringLiteral("上次程序没有正常退出。已从日志中恢复 3 行聊天记录，存入了历史记录。"));
    QCOMPARE(StoredDay(), Lines(1, 3));
    QVERIFY(m_window->pendingLog().Lines().empty());
    Append(4, 4);
    QVERIFY(m_window->close());
    QCOMPARE(StoredDay(), Lines(1, 4));
    // An orderly exit followed by the window's end leaves no journal, so a later start has nothing
    // to recover.
    m_window.reset();
    QVERIFY(!QFile::exists(HistoryFile + QStringLiteral(".journal")));
    QVERIFY(!QFile::exists(HistoryFile + QStringLiteral(".journal.storing")));
}

// A folder where the journal should be: the lines cannot be kept on the disk
// (as with a full disk or a read-only folder); once they can, they are.
void MainWindowHistoryTest::linesTheJournalCannotTakeAreToldOnceAndWrittenLater()
{
    const QString journal = HistoryFile + QStringLiteral(".journal");
    QVERIFY(QDir().mkdir(journal));
    Append(1, 3);
    QTRY_COMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes[0].startsWith(QStringLiteral("聊天记录暂时无法保存：")), qPrintable(m_boxes[0]));
    QVERIFY2(m_boxes[0].contains(QDir::current().absoluteFilePath(journal)), qPrintable(m_boxes[0]));
    QVERIFY2(m_boxes[0].contains(QStringLiteral("那里是一个文件夹")), qPrintable(m_boxes[0]));
    Append(4, 5);
    // That no second box comes cannot be polled for, so one is given half a second to appear.
    QTest::qWait(500);
    QCOMPARE(m_boxes.size(), 1);

    QVERIFY(QDir().rmdir(journal));
    // Counts entries by their "line " prefix, and gives 0 while the journal cannot be opened.
    const auto written = [&journal] {
        QFile file(journal);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count("line ") : 0;
    };
    // Nothing more is appended, so the window has to write the held entries by itself, with ten
    // seconds to do it.
    QTRY_COMPARE_WITH_TIMEOUT(written(), 5, 10000);
    // Killed: the next start finds every line.
    m_window.reset();
    init();
    QTRY_COMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0], QStringLiteral("上次程序没有正常退出。已从日志中恢复 5 行聊天记录，存入了历史记录。"));
    QCOMPARE(StoredDay(), Lines(1, 5));
}

void MainWindowHistoryTest::noTimerRunsWhileTheLogIsEmpty()
{
    // Runs the events still queued from the start, so a timer they might set going is seen.
    QCoreApplication::processEvents();
    for (const QTimer *timer : m_window->findChildren<QTimer *>())
        QVERIFY2(!timer->isActive(), qPrintable(timer->objectName()));
}

void MainWindowHistoryTest::storedPastAThousandLines()
{
    // 500 entries make exactly 1000 log lines, which is not yet past the limit; entry 501 makes
    // 1002 and sets off the store.
    Append(1, 500);
    QCoreApplication::processEvents();
    QCOMPARE(StoredDay(), QStringLiteral("(none)"));
    QVERIFY(StoreTimer()->isActive());
    QCOMPARE(StoreTimer()->intervalAsDuration(), std::chrono::minutes(5));

    // Stored on a thread of its own; the lines leave the log once it is over.
    Append(501, 501);
    QTRY_COMPARE(StoredDay(), Lines(1, 501));
    // Waited for separately, because the file can be complete before the log is emptied.
    QTRY_VERIFY(m_window->pendingLog().Lines().empty());
    QVERIFY(!StoreTimer()->isActive());

    // The next batch in front of the first.
    Append(502, 1002);
    // Entries 502 to 1002 are 501 again, so 1002 lines pass the limit a second time.
    QTRY_COMPARE(StoredDay(), Lines(1, 1002));
}

void MainWindowHistoryTest::storedWhenTheWaitIsOver()
{
    Append(1, 2);
    QCoreApplication::processEvents();
    QVERIFY(StoreTimer()->isActive());
    // Restarting the window's own timer with a short interval runs its real timeout handling.
    StoreTimer()->start(1); // instead of five minutes
    QTRY_COMPARE(StoredDay(), Lines(1, 2));
    QTRY_VERIFY(m_window->pendingLog().Lines().empty());
    QVERIFY(!StoreTimer()->isActive());
}

void MainWindowHistoryTest::sessionEndStoresAndQuitsWithoutAsking()
{
    Append(1, 2);
    m_window->EndSession();
    QCOMPARE(StoredDay(), Lines(1, 2));
    QCOMPARE(m_quits, 1);
    // Not even the exit question is asked when the session ends.
    QVERIFY(m_boxes.isEmpty());
}

QTEST_MAIN(MainWindowHistoryTest)
#include "mainwindow_history_test.moc"
