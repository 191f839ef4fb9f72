#pragma once

#include <QDate>
#include <QDialog>

#include "history/HistorySearch.h"

#include <functional>
#include <future>
#include <string>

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
    // The text stored for a day key; empty when there is none.
    using DayReader = std::function<std::string(const std::string &key)>;

    // What every day holds of a text; run beside the window.
    using Searcher = std::function<SearchResult(const std::string &text)>;

    TForm_History(DayReader readDay, Searcher search, QWidget *parent);
    ~TForm_History() override;

    // Puts the picker on date; the day shown changes only when the window is
    // shown or the picker's calendar closes.
    void SetDate(QDate date);
    // The picked day's text, as stored; tells the user when there is none.
    QString LoadSelectedDay();

protected:
    void showEvent(QShowEvent *event) override;
    // Clicks on the close picture.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormShow();
    void Chat_DateCloseUp();
    void Image_closeClick();
    // The day's lines in Chat_Content, as plain text, replacing what was there.
    void ShowDay(const QString &text);
    // Enter in the search box: the lines found, or the day when it is empty.
    void Edit_FindReturnPressed();
    void ShowFound(const SearchResult &result);
    // The picker's long form of date.
    QString LongDate(QDate date) const;

    void CreateControls();
    void CreateTitle();
    void CreateBody();

    DayReader m_readDay;
    Searcher m_search;
    // The search started last; an older one's answer is dropped.
    unsigned m_searches = 0;
    std::future<void> m_searching;
    QLabel *Panel_Title = nullptr;
    QLabel *Image_close = nullptr;
    QFrame *Panel_Back = nullptr;
    QLabel *Label1 = nullptr;
    QDateEdit *Chat_Date = nullptr;
    QLabel *Label_Find = nullptr;
    QLineEdit *Edit_Find = nullptr;
    QPlainTextEdit *Chat_Content = nullptr;
};
