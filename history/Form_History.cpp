/*
 * Shows the chat text of a picked day, or what a search finds, in a small frameless dialog. Text
 * waits in m_day as parts and reaches the text box in pages, each put in slice by slice through
 * the event loop; another page starts when the user scrolls near the end. Searches and the later
 * parts of a day run in other threads through RunBeside, which hands results back to the window's
 * thread. m_requests ties this together: a new day or search raises it, and queued work holding an
 * older number is dropped, so it must be raised before new work starts.
 */
#include "history/Form_History.h"

#include "controls/MsgDlg.h"
#include "controls/ProgramPicture.h"
#include "controls/SongFont.h"
#include "controls/TitlePanel.h"
#include "history/Unit_History.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>

#include <memory>

namespace {

constexpr int ClientWidth = 288;
constexpr int ClientHeight = 348;
constexpr int TitleHeight = 21;

const QColor TitleColour(189, 174, 148);
const QColor BodyColour(247, 239, 231);
const QColor BoxColour(239, 235, 239);
const QColor CalendarTitleColour(64, 0, 0);
const QColor OtherMonthColour(141, 121, 86);

const QString NoRecordMessage = QStringLiteral("没有该天的历史记录!");
const QString NotFoundMessage = QStringLiteral("没有找到");
// Lines shown at a time of a day: a large day is shown as the user scrolls.
constexpr int PageLines = 5000;
// Lines put into the text box in one go: the window answers in between.
constexpr int SliceLines = 500;
// Room for the search box between the picker and the text box.
constexpr int ContentHeight = 271;

// The controls are placed by pixels, so the font is sized in pixels too; a point size would grow
// with the screen's resolution and no longer fit them.
QFont Song(int pixelSize)
{
    QFont font = SongFont();
    font.setPixelSize(pixelSize);
    return font;
}

void Paint(QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
    // A plain child widget does not fill its own background with the Window colour unless told to;
    // the edit boxes draw their Base colour themselves.
    if (role == QPalette::Window)
        widget->setAutoFillBackground(true);
}

// The calendar's look: its background, a dark title bar with light text (the
// bar and the picked day use the highlight colours), days of the months
// before and after in their own colour (drawn as disabled text).
void PaintCalendar(QCalendarWidget *calendar)
{
    QPalette palette = calendar->palette();
    for (const QPalette::ColorRole role : {QPalette::Base, QPalette::AlternateBase, QPalette::Window})
        palette.setColor(role, BoxColour);
    palette.setColor(QPalette::Highlight, CalendarTitleColour);
    palette.setColor(QPalette::HighlightedText, BoxColour);
    palette.setColor(QPalette::Disabled, QPalette::Text, OtherMonthColour);
    calendar->setPalette(palette);
}

// Stored lines end with CR LF; a plain text box would show an empty line for
// each CR.
QString AsPlainLines(QString text)
{
    // The pairs must go first: replacing single CRs first would turn one CR LF into two line feeds
    // and so show an empty line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

// search may be empty: Enter in the search box then shows the picked day again. readDay is called
// without a check.
TForm_History::TForm_History(DayReader readDay, Searcher search, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_readDay(std::move(readDay))
    , m_search(std::move(search))
{
    setObjectName(QStringLiteral("Form_History"));
    // Set before CreateControls, since the title label copies windowTitle().
    setWindowTitle(QStringLiteral("Mirelo Chat（历史记录）"));
    setFixedSize(ClientWidth, ClientHeight);
    CreateControls();
}

TForm_History::~TForm_History()
{
    // Running work still uses this object, both m_search and the call that queues its result, so
    // it must end before the members go. Results already queued are dropped by Qt together with
    // the object.
    for (std::future<void> &running : m_beside)
        running.wait();
}

void TForm_History::CreateControls()
{
    CreateTitle();
    CreateBody();
}

void TForm_History::CreateTitle()
{
    Panel_Title = new QLabel(windowTitle(), this);
    Panel_Title->setObjectName(QStringLiteral("Panel_Title"));
    Panel_Title->setGeometry(0, 0, ClientWidth, TitleHeight);
    Panel_Title->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel_Title->setLineWidth(1);
    Panel_Title->setAlignment(Qt::AlignCenter);
    Panel_Title->setFont(Song(13));
    Paint(Panel_Title, QPalette::Window, TitleColour);
    Paint(Panel_Title, QPalette::WindowText, Qt::black);
    new TitlePanelDrag(Panel_Title);

    Image_close = new QLabel(Panel_Title);
    Image_close->setObjectName(QStringLiteral("Image_close"));
    Image_close->setAccessibleName(QStringLiteral("关闭"));
    Image_close->setGeometry(266, 2, 16, 16);
    Image_close->setPixmap(LoadPicture(QStringLiteral("Img/Close.png")));
    Image_close->setCursor(Qt::PointingHandCursor);
    Image_close->setToolTip(QStringLiteral("关闭"));
    // A QLabel has no clicked signal; eventFilter watches for the mouse release instead.
    Image_close->installEventFilter(this);
}

void TForm_History::CreateBody()
{
    Panel_Back = new QFrame(this);
    Panel_Back->setObjectName(QStringLiteral("Panel_Back"));
    Panel_Back->setGeometry(0, TitleHeight, ClientWidth, ClientHeight - TitleHeight);
    Panel_Back->setFrameStyle(QFrame::Box | QFrame::Plain);
    Panel_Back->setLineWidth(1);
    Paint(Panel_Back, QPalette::Window, BodyColour);
    // Places inside the panel's border.
    const QPoint inside(Panel_Back->frameWidth(), Panel_Back->frameWidth());
    const int insideHeight = Panel_Back->height() - 2 * Panel_Back->frameWidth();

    Label1 = new QLabel(QStringLiteral("选择日期"), Panel_Back);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(QRect(inside + QPoint(14, 10), QSize(57, 13)));
    Label1->setFont(Song(12));

    Chat_Date = new QDateEdit(Panel_Back);
    Chat_Date->setObjectName(QStringLiteral("Chat_Date"));
    Chat_Date->setAccessibleName(QStringLiteral("选择日期"));
    Chat_Date->setGeometry(QRect(inside + QPoint(102, 6), QSize(172, 20)));
    Chat_Date->setFont(Song(12));
    // The long date in Chinese, as the rest of the window speaks; it also
    // fits the picker, which an English one does not.
    Chat_Date->setLocale(QLocale(QLocale::Chinese, QLocale::China));
    // Taken from the picker's own locale, so it must follow setLocale. LongDate uses the same
    // format for the headings of search results.
    Chat_Date->setDisplayFormat(Chat_Date->locale().dateFormat(QLocale::LongFormat));
    // Must come before calendarWidget(), which gives null while the pop-up is off.
    Chat_Date->setCalendarPopup(true);
    Paint(Chat_Date, QPalette::Base, BoxColour);
    QCalendarWidget *calendar = Chat_Date->calendarWidget();
    calendar->setFont(Song(12));
    calendar->setLocale(Chat_Date->locale());
    PaintCalendar(calendar);
    // The calendar lives in a pop-up window of its own, hidden when it closes.
    calendar->window()->installEventFilter(this);
    Label1->setBuddy(Chat_Date);

    Label_Find = new QLabel(QStringLiteral("查找"), Panel_Back);
    Label_Find->setObjectName(QStringLiteral("Label_Find"));
    Label_Find->setGeometry(QRect(inside + QPoint(14, 35), QSize(57, 13)));
    Label_Find->setFont(Song(12));

    Edit_Find = new QLineEdit(Panel_Back);
    Edit_Find->setObjectName(QStringLiteral("Edit_Find"));
    Edit_Find->setAccessibleName(QStringLiteral("查找"));
    Edit_Find->setGeometry(QRect(inside + QPoint(102, 31), QSize(172, 20)));
    Edit_Find->setFont(Song(12));
    Edit_Find->setClearButtonEnabled(true);
    Paint(Edit_Find, QPalette::Base, BoxColour);
    Label_Find->setBuddy(Edit_Find);
    connect(Edit_Find, &QLineEdit::returnPressed, this, &TForm_History::Edit_FindReturnPressed);

    Chat_Content = new QPlainTextEdit(Panel_Back);
    Chat_Content->setObjectName(QStringLiteral("Chat_Content"));
    Chat_Content->setAccessibleName(QStringLiteral("历史记录"));
    // Placed from the bottom up: the body is 348 - 21 = 327 high, 325 inside its border, so the
    // box starts at 325 - 271 = 54, just below the search box, which ends at 31 + 20 = 51.
    Chat_Content->setGeometry(
        QRect(inside + QPoint(0, insideHeight - ContentHeight), QSize(286, ContentHeight)));
    Chat_Content->setReadOnly(true);
    // Otherwise each inserted slice would also be recorded for undo.
    Chat_Content->setUndoRedoEnabled(false);
    Chat_Content->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Chat_Content->setFont(Song(12));
    Paint(Chat_Content, QPalette::Base, BoxColour);
    QScrollBar *scroll = Chat_Content->verticalScrollBar();
    connect(scroll, &QScrollBar::valueChanged, this, [this, scroll](int value) {
        // True within one page of the end: with a maximum of 4980 and a page step of 20, from 4960
        // on. Many scroll steps can pass this test in a row; ShowMoreOfDay ignores those that come
        // while a page is still being put in.
        if (value >= scroll->maximum() - scroll->pageStep())
            ShowMoreOfDay();
    });
}

// Moves the picker only. The day is read when the window is shown, when the calendar closes, or on
// Enter with an empty search box.
void TForm_History::SetDate(QDate date)
{
    Chat_Date->setDate(date);
}

// Runs in the window's thread, so readDay should return soon and leave long reading to readBeside.
// The text may be empty while readBeside is set: then it is not yet known whether the day has a
// record.
DayReading TForm_History::LoadSelectedDay()
{
    const QDate date = Chat_Date->date();
    return m_readDay(DayKey(std::chrono::year {date.year()} / date.month() / date.day()));
}

void TForm_History::showEvent(QShowEvent *event)
{
    // Centred on the screen, not over the main window.
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    QDialog::showEvent(event);
    FormShow();
}

bool TForm_History::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Image_close && event->type() == QEvent::MouseButtonRelease) {
        const auto *release = static_cast<const QMouseEvent *>(event);
        // A press that is dragged off the picture before release does not close the window.
        if (release->button() == Qt::LeftButton && Image_close->rect().contains(release->position().toPoint()))
            Image_closeClick();
    } else if (event->type() == QEvent::Hide && Chat_Date->calendarWidget()
               && watched == Chat_Date->calendarWidget()->window()) {
        // Once the picked date has reached the picker.
        QMetaObject::invokeMethod(this, &TForm_History::Chat_DateCloseUp, Qt::QueuedConnection);
    }
    return QDialog::eventFilter(watched, event);
}

void TForm_History::FormShow()
{
    // Set before the day is shown, because ShowDay may report a missing record at once; on opening
    // that goes to ShowInfo, not into the text box.
    m_noRecordInArea = false;
    ShowSelectedDay();
}

// What the user typed to search stays for the next search.
void TForm_History::Chat_DateCloseUp()
{
    m_noRecordInArea = true;
    ShowSelectedDay();
}

void TForm_History::Image_closeClick()
{
    reject();
}

void TForm_History::ShowSelectedDay()
{
    // ShowDay must come before ReadRestOfDay: it raises m_requests, and a reading started under
    // the old number would be thrown away on arrival.
    DayReading reading = LoadSelectedDay();
    const bool more = static_cast<bool>(reading.readBeside);
    ShowDay(std::move(reading.text), more);
    if (more)
        ReadRestOfDay(std::move(reading.readBeside));
}

void TForm_History::ShowDay(std::string text, bool more)
{
    // Cuts off slices, readings and searches still under way for what was shown before.
    ++m_requests;
    Chat_Content->clear();
    m_day.clear();
    m_dayShown = 0;
    m_pageLeft = 0;
    if (!text.empty())
        m_day.push_back(std::move(text));
    else if (!more)
        TellNoRecord();
    ShowMoreOfDay();
}

// Reads one part in another thread and starts the next only after this one is added, so parts
// arrive in order. The request number stays the same along the chain, and a new day or search ends
// it.
void TForm_History::ReadRestOfDay(std::function<DayReading()> read)
{
    RunBeside([this, read = std::move(read)] {
        // Shared, not copied, on its way to the window's thread.
        auto part = std::make_shared<DayReading>(read());
        return [this, part] {
            const bool more = static_cast<bool>(part->readBeside);
            AddToDay(std::move(part->text), more);
            if (more)
                ReadRestOfDay(std::move(part->readBeside));
        };
    });
}

void TForm_History::AddToDay(std::string rest, bool more)
{
    // Looks at the box as well as m_day, since parts already shown have left the queue. Only the
    // last part can settle that there is no record: an empty part with more to come says nothing.
    const bool nothingYet = m_day.empty() && Chat_Content->document()->isEmpty();
    if (!rest.empty())
        m_day.push_back(std::move(rest));
    else if (nothingYet && !more)
        TellNoRecord();
    const QScrollBar *scroll = Chat_Content->verticalScrollBar();
    // If the user is at the end, or the box is still empty, no scrolling would fetch the new text,
    // so it is shown now. Otherwise it waits in m_day.
    if (scroll->value() >= scroll->maximum() - scroll->pageStep())
        ShowMoreOfDay();
}

void TForm_History::ShowMoreOfDay()
{
    // A page being shown goes on by itself.
    if (m_pageLeft > 0)
        return;
    m_pageLeft = PageLines;
    ShowSlice();
}

// Puts in up to SliceLines lines and queues itself until the page is full or m_day runs out. A
// full page goes 5000, 4500 and so on down to 0 in ten slices; with 1200 lines waiting it takes
// 500, 500 and 200.
void TForm_History::ShowSlice()
{
    int lines = 0;
    QString slice;
    while (lines < SliceLines && lines < m_pageLeft && !m_day.empty()) {
        const std::string &part = m_day.front();
        std::size_t end = m_dayShown;
        for (; lines < SliceLines && lines < m_pageLeft && end < part.size(); ++lines) {
            // Ends lie just after a line feed or at the part's end, so within a part neither a
            // UTF-8 character nor a CR LF is cut in two. A last line without a feed counts as a
            // line.
            const std::size_t feed = part.find('\n', end);
            end = feed == std::string::npos ? part.size() : feed + 1;
        }
        slice += QString::fromUtf8(part.data() + m_dayShown, qsizetype(end - m_dayShown));
        m_dayShown = end;
        // part refers to the front of the queue, so it is removed only after its bytes are
        // converted. m_dayShown is an offset into the front part and starts again at 0 for the
        // next.
        if (m_dayShown >= part.size()) {
            m_day.pop_front();
            m_dayShown = 0;
        }
    }
    // Running out of text also ends the page; left above 0, it would make ShowMoreOfDay ignore
    // parts that arrive later.
    m_pageLeft = m_day.empty() ? 0 : m_pageLeft - lines;
    if (!slice.isEmpty()) {
        QTextCursor cursor(Chat_Content->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(AsPlainLines(slice));
    }
    // Going through the event queue lets painting and input happen between slices. The number
    // check keeps an old chain of slices from feeding the new text alongside its own.
    if (m_pageLeft > 0)
        QMetaObject::invokeMethod(
            this,
            [this, request = m_requests] {
                if (request == m_requests)
                    ShowSlice();
            },
            Qt::QueuedConnection);
}

// Runs work in another thread, then the function it returns in the window's thread, unless a newer
// request has come. The number is captured here and compared there, both in the window's thread,
// so m_requests needs no lock.
void TForm_History::RunBeside(std::function<std::function<void()>()> work)
{
    // Only finished ones are removed: destroying a future from std::async waits for its thread,
    // which would freeze the window. For the same reason the new future is kept and not dropped.
    std::erase_if(m_beside, [](const std::future<void> &running) {
        return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    m_beside.push_back(std::async(std::launch::async, [this, request = m_requests, work = std::move(work)] {
        std::function<void()> done = work();
        QMetaObject::invokeMethod(
            this,
            [this, request, done = std::move(done)] {
                if (request == m_requests)
                    done();
            },
            Qt::QueuedConnection);
    }));
}

void TForm_History::Edit_FindReturnPressed()
{
    const std::string text = Edit_Find->text().toStdString();
    if (text.empty() || !m_search) {
        m_noRecordInArea = true;
        ShowSelectedDay();
        return;
    }
    // Raised before RunBeside captures it, so the search carries the new number and anything older
    // is dropped.
    ++m_requests;
    m_day.clear();
    m_pageLeft = 0;
    Chat_Content->clear();
    // A search cannot be stopped, only ignored. Pressing Enter again early runs m_search in two
    // threads at once, so it must allow that.
    RunBeside([this, text] {
        // Shared, not copied, on its way to the window's thread.
        auto result = std::make_shared<SearchResult>(m_search(text));
        return [this, result] { ShowFound(*result); };
    });
}

void TForm_History::ShowFound(const SearchResult &result)
{
    if (result.days.empty()) {
        Chat_Content->setPlainText(NotFoundMessage);
        return;
    }
    std::string text;
    for (const FoundDay &day : result.days) {
        // An empty line between days: two days with two entries and one give date, entry, entry,
        // empty line, date, entry.
        if (!text.empty())
            text += '\n';
        // The chrono month and day convert only to unsigned, while QDate takes int, hence the
        // double casts.
        const QDate date(static_cast<int>(day.date.year()), static_cast<int>(static_cast<unsigned>(day.date.month())),
                         static_cast<int>(static_cast<unsigned>(day.date.day())));
        text += LongDate(date).toStdString() + '\n';
        for (const std::string &entry : day.entries)
            text.append(entry).append("\n");
    }
    if (result.cut)
        text += QStringLiteral("\n（只列出最新的 %1 条）\n").arg(MostFoundEntries).toStdString();
    // Shown as a day is: a page at once, the rest as the user scrolls.
    ShowDay(std::move(text));
}

// Tells of a missing record in the text box after a pick or an empty search, and through ShowInfo
// when the window has just opened.
void TForm_History::TellNoRecord()
{
    if (m_noRecordInArea)
        Chat_Content->setPlainText(NoRecordMessage);
    else
        ShowInfo(NoRecordMessage);
}

QString TForm_History::LongDate(QDate date) const
{
    return Chat_Date->locale().toString(date, Chat_Date->displayFormat());
}
