#pragma once

#include <QDate>
#include <QDialog>

#include "history/StoredHistory.h"

#include <deque>
#include <functional>
#include <future>
#include <string>
#include <vector>

class QDateEdit;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

// The history viewer: the stored transcript of one day, picked with a date
// picker, or the lines of every day that hold a text, found with the search
// box. Shown modally; between showings it is hidden and keeps its text.
class TForm_History final : public QDialog {
    Q_OBJECT
public:
    // The text stored for a day key (empty when there is none), or how to
    // read it beside the window.
    using DayReader = std::function<DayReading(const std::string &key)>;

    // What every day holds of a text; run beside the window.
    using Searcher = std::function<SearchResult(const std::string &text)>;

    TForm_History(DayReader readDay, Searcher search, QWidget *parent);
    ~TForm_History() override;

    // Puts the picker on date; the day shown changes only when the window is
    // shown or the picker's calendar closes.
    void SetDate(QDate date);
    // The picked day's text, as stored, or how to read it.
    DayReading LoadSelectedDay();

protected:
    void showEvent(QShowEvent *event) override;
    // Clicks on the close picture.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormShow();
    void Chat_DateCloseUp();
    void Image_closeClick();
    // The picked day in Chat_Content, read beside the window when large.
    void ShowSelectedDay();
    // The day's lines in Chat_Content, as plain text, replacing what was
    // there; the first lines at once, the rest as the user scrolls down.
    // Tells the user when there are none and no more come.
    void ShowDay(std::string text, bool more = false);
    // Reads what follows of the day beside the window, part after part.
    void ReadRestOfDay(std::function<DayReading()> read);
    // A part that follows of the day; more: others follow it.
    void AddToDay(std::string rest, bool more);
    // The next PageLines lines, a slice at a time, so that the window goes
    // on answering between slices.
    void ShowMoreOfDay();
    void ShowSlice();
    // Runs work on a thread of its own, then done on the window's thread,
    // unless something else was shown meanwhile.
    void RunBeside(std::function<std::function<void()>()> work);
    // Enter in the search box: the lines found, or the day when it is empty.
    void Edit_FindReturnPressed();
    void ShowFound(const SearchResult &result);
    // A day without record: a box on opening; once the viewer shows, the
    // text area says it, as it says that a search found nothing.
    void TellNoRecord();
    // The picker's long form of date.
    QString LongDate(QDate date) const;

    void CreateControls();
    void CreateTitle();
    void CreateBody();

    DayReader m_readDay;
    Searcher m_search;
    // What was asked for last: an older answer is dropped.
    unsigned m_requests = 0;
    std::vector<std::future<void>> m_beside;
    // The day's text not yet shown, in parts, the first from m_dayShown on.
    std::deque<std::string> m_day;
    std::size_t m_dayShown = 0;
    // Lines of the page being shown still to come.
    int m_pageLeft = 0;
    bool m_noRecordInArea = false;
    QLabel *Panel_Title = nullptr;
    QLabel *Image_close = nullptr;
    QFrame *Panel_Back = nullptr;
    QLabel *Label1 = nullptr;
    QDateEdit *Chat_Date = nullptr;
    QLabel *Label_Find = nullptr;
    QLineEdit *Edit_Find = nullptr;
    QPlainTextEdit *Chat_Content = nullptr;
};
