/*
 * Drives a real history window over a small history file in a temporary folder and checks its
 * layout, colours, day loading, search, closing and dragging. QtTest runs init before and cleanup
 * after each test function and data row, so a run starts with a fresh file, reader and window set
 * to 17 May 2024. The window gets its text through two callbacks, one reading a day and one
 * searching, which both name History.dat by a relative path, so the current folder must be
 * switched first. Message boxes go to a scripted answerer and are kept in m_boxes. Tests that need
 * other data rewrite the file before the action that reads it.
 */
#include "controls/MsgDlg.h"
#include "history/Form_History.h"
#include "history/Unit_History.h"
#include "util/Gb18030.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The day that FixedDayView reports as today and that init selects. Other days are written as
// offsets from it, such as addDays(-1) for 16 May, which also has a record, and addDays(1) for 18
// May, which has none.
const QDate May17(2024, 5, 17);
// Shown in two different places: in an Info box when the window opens on a day without a record,
// and in the text area when such a day is picked in the calendar.
const QString NoRecord = QStringLiteral("没有该天的历史记录!");

// Pins the current day so that results don't depend on the clock, and turns notices and errors
// into ordinary message boxes, which the scripted answerer then records.
class FixedDayView final : public HistoryView {
public:
    std::chrono::year_month_day Today() const override { return std::chrono::year {2024} / 5 / 17; }
    void ShowNotice(const std::string &text) override { ::ShowInfo(QString::fromStdString(text)); }
    // The :: is required here. Inside the class the plain name finds this member first, which
    // takes a std::string, and not the global function that takes a QString.
    void ShowError(const std::string &text) override { ::ShowError(QString::fromStdString(text)); }
};

// A history file as the program writes it: GB18030 bytes, CR as a reference.
void WriteHistory(const QString &days)
{
    // An XML parser turns a literal CR LF into a single LF, so a raw CR would be lost on reading.
    // Written as a character reference it survives, and the reader gets the same CR LF that the
    // caller passed in.
    QString escaped = days;
    escaped.replace(QStringLiteral("\r"), QStringLiteral("&#13;"));
    // Only CR is escaped here. Callers pass the day elements as markup and must themselves write
    // <, > and & inside messages as entities.
    const std::string bytes = Utf8ToGb18030(
        (QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\" standalone=\"yes\"?>\n<MireloChatHistory>")
         + escaped + QStringLiteral("</MireloChatHistory>\n"))
            .toStdString());
    // The name is relative and depends on initTestCase having changed the folder. Truncate
    // replaces the file left by init, and the QFile destructor closes it on return, so the content
    // is on disk before the caller goes on. A failing QVERIFY leaves only this helper; the test is
    // marked failed but its caller continues.
    QFile file(QStringLiteral("History.dat"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
}

// Delivers one mouse event straight to the widget. A move carries no button that caused it but
// still lists the buttons held down, which is why button and buttons are separate parameters.
void SendMouse(QWidget *target, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // The global position is worked out at the moment of sending, so it takes account of any move
    // of the window caused by an earlier event.
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

} // namespace

class HistoryWindowTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void colours_data();
    void colours();
    void looksAndNames();
    void calendarColours();

    void showingLoadsThePickedDay_data();
    void showingLoadsThePickedDay();
    void dayShowsAsPlainText();
    void closingTheCalendarLoadsThePickedDay_data();
    void closingTheCalendarLoadsThePickedDay();
    void keyboardDateChangeAloneLoadsNothing();
    void closePictureClosesWithCancel();
    void searchShowsEveryDaysLines_data();
    void searchShowsEveryDaysLines();
    void emptySearchOrAPickedDayGoesBackToTheDay_data();
    void emptySearchOrAPickedDayGoesBackToTheDay();
    void aLargeDayShowsItsNewestLinesFirstAndTheRestOnScrolling();
    void titlePanelDragsTheWindow();

private:
    template <typename T>
    T *Child(const QString &name) const;
    QString Shown() const;
    void ShowViewer();
    void Search(const QString &text);
    void PickInCalendar(QDate date, bool cancel);

    // Owns the temporary folder that serves as the current folder for the whole run. It is
    // removed, with what is left in it, when the test object is destroyed.
    QTemporaryDir m_folder;
    FixedDayView m_view;
    // The viewer's day callback goes through m_history, so the reader has to exist for as long as
    // the viewer can load a day. Declared in this order, the viewer is also destroyed first if
    // cleanup didn't do it.
    std::unique_ptr<THistoryFile> m_history;
    std::unique_ptr<TForm_History> m_viewer;
    // Requests recorded since init, in order of arrival. A test that opens the window more than
    // once clears the list between showings to count only the later boxes.
    QList<MsgDlg::BoxRequest> m_boxes;
};

void HistoryWindowTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(QDir::setCurrent(m_folder.path()));
}

void HistoryWindowTest::init()
{
    m_boxes.clear();
    // The answerer replaces real boxes, which would wait for a user. It is shared by the whole
    // program and captures this, so cleanup has to take it out again.
    MsgDlg::SetScriptedAnswerer([this](const MsgDlg::BoxRequest &request) {
        m_boxes.append(request);
        return IDOK;
    });
    // Messages are stored newest first: 10:00 stands before 09:00 in the record of 17 May. Two
    // days with different text let a test tell which one was loaded.
    WriteHistory(QStringLiteral("<D2024-5-16>(08:00:00)\r\n昨天　\r\n</D2024-5-16>"
                                "<D2024-5-17>(10:00:00)\r\nPC2对大家说：second　\r\n(09:00:00)\r\nfirst　\r\n</D2024-5-17>"));
    m_history = std::make_unique<THistoryFile>(m_view);
    // The callbacks run whenever the window asks for text, not now, so a test can still rewrite
    // History.dat after init and see the new content on the next load.
    m_viewer = std::make_unique<TForm_History>(
        [this](const std::string &key) {
            return ReadDay("History.dat", key, [this, &key] { return m_history->ReadDayRecord(key); });
        },
        [](const std::string &text) { return SearchHistory("History.dat", text); }, nullptr);
    // Only selects the day. The tests rely on loading happening when the window is shown, after
    // they have had a chance to change the file.
    m_viewer->SetDate(May17);
}

void HistoryWindowTest::cleanup()
{
    // The viewer goes before the reader that its callback uses.
    m_viewer.reset();
    m_history.reset();
    MsgDlg::SetScriptedAnswerer({});
    QFile::remove(QStringLiteral("History.dat"));
}

template <typename T>
T *HistoryWindowTest::Child(const QString &name) const
{
    T *child = m_viewer->findChild<T *>(name);
    // The warning names the missing widget in the log. The null pointer is still returned, and the
    // callers use the result without testing it, so a renamed child shows up here first.
    if (!child)
        qWarning("no child %s", qPrintable(name));
    return child;
}

QString HistoryWindowTest::Shown() const
{
    return Child<QPlainTextEdit>(QStringLiteral("Chat_Content"))->toPlainText();
}

void HistoryWindowTest::ShowViewer()
{
    m_viewer->show();
    // Waits until the window system has really put the window on screen, since the mouse, focus
    // and scrolling steps that follow need a live window.
    QVERIFY(QTest::qWaitForWindowExposed(m_viewer.get()));
}

void HistoryWindowTest::Search(const QString &text)
{
    auto *box = Child<QLineEdit>(QStringLiteral("Edit_Find"));
    // Enter in the box starts the search, as it would for a user. An empty text takes the same
    // path and is how a test leaves the search again.
    box->setFocus();
    box->setText(text);
    QTest::keyClick(box, Qt::Key_Return);
}

// Opens the picker's calendar, picks date and closes it with Enter, or
// closes it with Esc without picking.
void HistoryWindowTest::PickInCalendar(QDate date, bool cancel)
{
    auto *picker = Child<QDateEdit>(QStringLiteral("Chat_Date"));
    // The drop-down arrow at the right end.
    QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(picker->width() - 6, picker->height() / 2));
    // Opening by a click and closing by a key matter, because loading is tied to the calendar
    // closing and not to the date changing. Setting the date on the picker directly would skip the
    // step under test.
    QCalendarWidget *calendar = picker->calendarWidget();
    QTRY_VERIFY(calendar->isVisible());
    if (!cancel)
        calendar->setSelectedDate(date);
    // The key goes to the table inside the calendar, the widget that handles keys while the popup
    // is open. With cancel set, date is ignored, so callers may pass a null QDate.
    QTest::keyClick(calendar->findChild<QTableView *>(), cancel ? Qt::Key_Escape : Qt::Key_Return);
    QTRY_VERIFY(!calendar->isVisible());
}

void HistoryWindowTest::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");

    // Positions are relative to the parent widget. Heights add up: the title's 21 and the body's
    // 327 give the window's 348. Inside the body the text area starts at 55 and is 271 high,
    // ending at 326, which leaves one pixel for the bottom border; its width of 286 leaves one on
    // either side.
    QTest::newRow("window") << QString() << QRect(0, 0, 288, 348);
    QTest::newRow("title") << QStringLiteral("Panel_Title") << QRect(0, 0, 288, 21);
    QTest::newRow("close picture") << QStringLiteral("Image_close") << QRect(266, 2, 16, 16);
    QTest::newRow("body") << QStringLiteral("Panel_Back") << QRect(0, 21, 288, 327);
    // Inside the body's one-pixel border.
    QTest::newRow("label") << QStringLiteral("Label1") << QRect(15, 11, 57, 13);
    QTest::newRow("picker") << QStringLiteral("Chat_Date") << QRect(103, 7, 172, 20);
    QTest::newRow("search label") << QStringLiteral("Label_Find") << QRect(15, 36, 57, 13);
    QTest::newRow("search box") << QStringLiteral("Edit_Find") << QRect(103, 32, 172, 20);
    QTest::newRow("text at the bottom") << QStringLiteral("Chat_Content") << QRect(1, 55, 286, 271);
}

void HistoryWindowTest::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    const QWidget *widget = name.isEmpty() ? m_viewer.get() : Child<QWidget>(name);
    // The window itself is placed by the window system, so only its size is compared and its
    // position is taken as (0, 0).
    QCOMPARE(QRect(name.isEmpty() ? QPoint() : widget->pos(), widget->size()), geometry);
}

void HistoryWindowTest::colours_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");
    QTest::addColumn<QColor>("colour");

    // The role travels as an int and is cast back to QPalette::ColorRole in the test. Panel_Title
    // appears twice, once for its background and once for its text.
    QTest::newRow("title") << QStringLiteral("Panel_Title") << int(QPalette::Window) << QColor(189, 174, 148);
    QTest::newRow("caption") << QStringLiteral("Panel_Title") << int(QPalette::WindowText) << QColor(0, 0, 0);
    QTest::newRow("body") << QStringLiteral("Panel_Back") << int(QPalette::Window) << QColor(247, 239, 231);
    QTest::newRow("picker") << QStringLiteral("Chat_Date") << int(QPalette::Base) << QColor(239, 235, 239);
    QTest::newRow("text") << QStringLiteral("Chat_Content") << int(QPalette::Base) << QColor(239, 235, 239);
}

void HistoryWindowTest::colours()
{
    QFETCH(QString, name);
    QFETCH(int, role);
    QFETCH(QColor, colour);
    QCOMPARE(Child<QWidget>(name)->palette().color(QPalette::ColorRole(role)), colour);
}

void HistoryWindowTest::looksAndNames()
{
    QVERIFY(m_viewer->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(Child<QLabel>(QStringLiteral("Panel_Title"))->text(), QStringLiteral("Mirelo Chat（历史记录）"));
    QCOMPARE(Child<QLabel>(QStringLiteral("Panel_Title"))->font().pixelSize(), 13);
    QCOMPARE(Child<QLabel>(QStringLiteral("Label1"))->text(), QStringLiteral("选择日期"));
    QCOMPARE(Child<QLabel>(QStringLiteral("Label1"))->font().pixelSize(), 12);
    const auto *close = Child<QLabel>(QStringLiteral("Image_close"));
    QCOMPARE(close->toolTip(), QStringLiteral("关闭"));
    QCOMPARE(close->cursor().shape(), Qt::PointingHandCursor);

    const auto *picker = Child<QDateEdit>(QStringLiteral("Chat_Date"));
    QCOMPARE(picker->accessibleName(), QStringLiteral("选择日期"));
    QVERIFY(picker->calendarPopup());
    // The format comes from Qt's own Chinese locale and not from the system's, so the text on the
    // next line, weekday included, is the same on any machine's settings.
    QCOMPARE(picker->displayFormat(), QLocale(QLocale::Chinese, QLocale::China).dateFormat(QLocale::LongFormat));
    QCOMPARE(picker->text(), QStringLiteral("2024年5月17日星期五"));
    QCOMPARE(picker->calendarWidget()->locale().language(), QLocale::Chinese);
    QCOMPARE(picker->font().pixelSize(), 12);

    const auto *text = Child<QPlainTextEdit>(QStringLiteral("Chat_Content"));
    QCOMPARE(text->accessibleName(), QStringLiteral("历史记录"));
    QVERIFY(text->isReadOnly());
    QCOMPARE(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

void HistoryWindowTest::calendarColours()
{
    const QPalette palette = Child<QDateEdit>(QStringLiteral("Chat_Date"))->calendarWidget()->palette();
    QCOMPARE(palette.color(QPalette::Base), QColor(239, 235, 239));
    QCOMPARE(palette.color(QPalette::Highlight), QColor(64, 0, 0));
    QCOMPARE(palette.color(QPalette::HighlightedText), QColor(239, 235, 239));
    // Text in the Disabled group has a colour of its own, so it is asked for by group; the three
    // checks above use the palette's current group.
    QCOMPARE(palette.color(QPalette::Disabled, QPalette::Text), QColor(141, 121, 86));
}

void HistoryWindowTest::showingLoadsThePickedDay_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("boxes");

    QTest::newRow("today") << May17
                           << QStringLiteral("(10:00:00)\nPC2对大家说：second　\n(09:00:00)\nfirst　\n") << QStringList();
    // The file holds CR LF, while the text area reports its line breaks as a bare LF, so the
    // expected texts have no CR.
    QTest::newRow("another day") << May17.addDays(-1) << QStringLiteral("(08:00:00)\n昨天　\n") << QStringList();
    QTest::newRow("no record") << May17.addDays(1) << QString() << QStringList {NoRecord};
}

void HistoryWindowTest::showingLoadsThePickedDay()
{
    QFETCH(QDate, date);
    QFETCH(QString, shown);
    QFETCH(QStringList, boxes);
    // What the last showing left is replaced.
    ShowViewer();
    // The first showing fills the window with 17 May. For the row without a record this proves
    // that the old text is cleared and not left standing under the box.
    m_viewer->hide();
    m_boxes.clear();

    m_viewer->SetDate(date);
    ShowViewer();
    QCOMPARE(Shown(), shown);
    QStringList texts;
    for (const MsgDlg::BoxRequest &box : m_boxes) {
        QCOMPARE(box.kind, MsgDlg::BoxKind::Info);
        texts << box.text;
    }
    QCOMPARE(texts, boxes);
}

void HistoryWindowTest::dayShowsAsPlainText()
{
    // Entities must be decoded exactly once: &amp;amp; becomes &amp; and stays so, and the decoded
    // <b> and <img> appear as typed characters, not as formatting. The file is rewritten before
    // the window's first showing, so that showing reads it.
    WriteHistory(QStringLiteral("<D2024-5-17>PC3对大家说：&lt;b&gt;&amp;amp;&lt;img src=x&gt; \uFFFD　\r\n</D2024-5-17>"));
    ShowViewer();
    QCOMPARE(Shown(), QStringLiteral("PC3对大家说：<b>&amp;<img src=x> \uFFFD　\n"));
}

void HistoryWindowTest::closingTheCalendarLoadsThePickedDay_data()
{
    QTest::addColumn<QDate>("picked");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("boxes");

    QTest::newRow("day with record") << May17.addDays(-1) << false << QStringLiteral("(08:00:00)\n昨天　\n") << 0;
    // Said in the text area, as a search that found nothing is: no box.
    QTest::newRow("day without record") << May17.addDays(-3) << false << NoRecord << 0;
    // The same day again, read afresh from the file.
    QTest::newRow("closed without picking") << QDate() << true << QStringLiteral("changed\n") << 0;
}

void HistoryWindowTest::closingTheCalendarLoadsThePickedDay()
{
    QFETCH(QDate, picked);
    QFETCH(bool, cancel);
    QFETCH(QString, shown);
    QFETCH(int, boxes);
    ShowViewer();
    QVERIFY(m_boxes.isEmpty());
    // Rewritten while the window still shows the old record. 16 May keeps its text and 17 May
    // becomes "changed", which makes a reload of the same day visible.
    WriteHistory(QStringLiteral("<D2024-5-16>(08:00:00)\r\n昨天　\r\n</D2024-5-16><D2024-5-17>changed\r\n</D2024-5-17>"));

    PickInCalendar(picked, cancel);
    QTRY_COMPARE(Shown(), shown);
    QCOMPARE(m_boxes.size(), boxes);
    QCOMPARE(Child<QDateEdit>(QStringLiteral("Chat_Date"))->date(), cancel ? May17 : picked);
}

void HistoryWindowTest::keyboardDateChangeAloneLoadsNothing()
{
    ShowViewer();
    const QString before = Shown();
    auto *picker = Child<QDateEdit>(QStringLiteral("Chat_Date"));
    picker->setFocus();
    // Down steps the focused section of the date, so the date really changes, as the next check
    // confirms. Without that check the test would pass even if the key had been ignored.
    QTest::keyClick(picker, Qt::Key_Down);
    QCOMPARE_NE(picker->date(), May17);
    // Gives a delayed load time to happen; comparing at once would miss text that arrives from the
    // event loop.
    QTest::qWait(50);
    QCOMPARE(Shown(), before);
    QVERIFY(m_boxes.isEmpty());
}

void HistoryWindowTest::closePictureClosesWithCancel()
{
    ShowViewer();
    auto *close = Child<QLabel>(QStringLiteral("Image_close"));
    // The point (8, 8) is the middle of the 16 by 16 picture. The right button comes first,
    // because after the left one there is no visible window to test.
    QTest::mouseClick(close, Qt::RightButton, {}, QPoint(8, 8));
    QVERIFY(m_viewer->isVisible());
    QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(8, 8));
    QVERIFY(!m_viewer->isVisible());
    QCOMPARE(m_viewer->result(), int(QDialog::Rejected));
}

void HistoryWindowTest::titlePanelDragsTheWindow()
{
    ShowViewer();
    auto *title = Child<QLabel>(QStringLiteral("Panel_Title"));
    const QPoint start = m_viewer->pos();
    SendMouse(title, QEvent::MouseButtonPress, QPoint(40, 10), Qt::LeftButton, Qt::LeftButton);
    // A move to the pressed point must not shift the window. The next one goes from (40, 10) to
    // (65, 25), so the window has to follow by (25, 15).
    SendMouse(title, QEvent::MouseMove, QPoint(40, 10), Qt::NoButton, Qt::LeftButton);
    SendMouse(title, QEvent::MouseMove, QPoint(65, 25), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(m_viewer->pos(), start + QPoint(25, 15));
}


void HistoryWindowTest::searchShowsEveryDaysLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    const QString may16 = QStringLiteral("2024年5月16日星期四\n");
    const QString may17 = QStringLiteral("2024年5月17日星期五\n");
    QTest::newRow("one day") << QStringLiteral("昨天") << may16 + QStringLiteral("(08:00:00)\n昨天　\n");
    // A result starts with the day as a heading, then gives each matching message under its time
    // line, with an empty line between days. The message "first" doesn't contain PC, so neither it
    // nor its 09:00 line appears.
    QTest::newRow("newest day first, time lines with their lines")
        << QStringLiteral("PC") << may17 + QStringLiteral("(10:00:00)\nPC2对大家说：second　\n\n") + may16
            + QStringLiteral("(07:00:00)\nPC4对大家说：<b>a & b</b>\n第二行　\n");
    QTest::newRow("Latin letters in either case") << QStringLiteral("SECOND")
                                                  << may17 + QStringLiteral("(10:00:00)\nPC2对大家说：second　\n");
    // The match is in the second line, but the whole message is shown from its time line on.
    QTest::newRow("a later line of a message") << QStringLiteral("第二行")
                                               << may16 + QStringLiteral("(07:00:00)\nPC4对大家说：<b>a & b</b>\n第二行　\n");
    QTest::newRow("markup as plain text") << QStringLiteral("<b>a &")
                                          << may16 + QStringLiteral("(07:00:00)\nPC4对大家说：<b>a & b</b>\n第二行　\n");
    // The file does contain (08:00:00), so finding nothing shows that time lines are left out of
    // the comparison.
    QTest::newRow("time lines are not searched") << QStringLiteral("08:00") << QStringLiteral("没有找到");
    QTest::newRow("nothing") << QStringLiteral("明天") << QStringLiteral("没有找到");
}

void HistoryWindowTest::searchShowsEveryDaysLines()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    WriteHistory(QStringLiteral("<D2024-5-16>(08:00:00)\r\n昨天　\r\n(07:00:00)\r\nPC4对大家说：&lt;b&gt;a &amp; b&lt;/b&gt;\r\n"
                                "第二行　\r\n</D2024-5-16>"
                                "<D2024-5-17>(10:00:00)\r\nPC2对大家说：second　\r\n(09:00:00)\r\nfirst　\r\n</D2024-5-17>"));
    ShowViewer();
    Search(text);
    QTRY_COMPARE(Shown(), shown);
    QCOMPARE(m_boxes.size(), 0);
}

void HistoryWindowTest::emptySearchOrAPickedDayGoesBackToTheDay_data()
{
    QTest::addColumn<bool>("pick");
    QTest::newRow("empty search") << false;
    QTest::newRow("picked day") << true;
}

void HistoryWindowTest::emptySearchOrAPickedDayGoesBackToTheDay()
{
    QFETCH(bool, pick);
    ShowViewer();
    const QString day = Shown();
    Search(QStringLiteral("昨天"));
    // Waits until the result has replaced the day's text. Otherwise the final comparison could
    // succeed on text that had never changed.
    QTRY_VERIFY(Shown().contains(QStringLiteral("2024年5月16日")));
    if (pick)
        PickInCalendar(May17, false);
    else
        Search(QString());
    QTRY_COMPARE(Shown(), day);
    // What the user typed stays for another search.
    QCOMPARE(Child<QLineEdit>(QStringLiteral("Edit_Find"))->text(), pick ? QStringLiteral("昨天") : QString());
    QCOMPARE(Child<QLineEdit>(QStringLiteral("Edit_Find"))->accessibleName(), QStringLiteral("查找"));
}

void HistoryWindowTest::aLargeDayShowsItsNewestLinesFirstAndTheRestOnScrolling()
{
    // In the program's own form, which is read beside the window.
    std::string bytes = "<?xml version=\"1.0\" encoding=\"gb2312\" standalone=\"yes\"?>\n<MireloChatHistory>\n"
                        "  <D2024-5-17>";
    // Each pass adds a time line and a text line, so the record has 120000 lines and about 1.9
    // million bytes. The check below makes sure that this is above QuickDayBytes, the size this
    // test is about.
    constexpr int Lines = 60000;
    for (int i = 0; i < Lines; ++i)
        bytes += "(09:05:07)&#13;\nline " + std::to_string(i) + "&#13;\n";
    bytes += "</D2024-5-17>\n</MireloChatHistory>\n";
    QVERIFY(bytes.size() > QuickDayBytes);
    QFile file(QStringLiteral("History.dat"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.data(), qint64(bytes.size()));
    file.close();

    auto *text = Child<QPlainTextEdit>(QStringLiteral("Chat_Content"));
    // Put into the box a slice at a time, so the window answers in between.
    int blocks = 1;
    int largestStep = 0;
    // Connected before the window is shown, so that the first slice is counted too. An empty
    // document has one block, hence the starting value. When the text is cleared the difference is
    // negative and max ignores it.
    connect(text->document(), &QTextDocument::blockCountChanged, this, [&](int count) {
        largestStep = std::max(largestStep, count - blocks);
        blocks = count;
    });
    ShowViewer();
    QTRY_VERIFY(Shown().startsWith(QStringLiteral("(09:05:07)\nline 0\n")));
    // That is 5000 lines plus the empty block after the last line break. The view stops there
    // although far more lines are waiting.
    QTRY_COMPARE(text->document()->blockCount(), 5001);
    QVERIFY2(largestStep <= 500, qPrintable(QString::number(largestStep)));
    const int shown = text->document()->blockCount();
    QVERIFY(shown < 2 * Lines);
    QScrollBar *scroll = text->verticalScrollBar();
    // Reaching the end of the scroll range is what asks for more lines, so the block count must
    // grow past the number noted before.
    scroll->setValue(scroll->maximum());
    QTRY_VERIFY(text->document()->blockCount() > shown);
    QVERIFY(m_boxes.isEmpty());
}

QTEST_MAIN(HistoryWindowTest)
#include "history_window_test.moc"
