#pragma once

#include <QDate>
#include <QDialog>

#include <functional>
#include <string>

class QDateEdit;
class QFrame;
class QLabel;
class QPlainTextEdit;

// The history viewer: the stored transcript of one day, picked with a date
// picker. Shown modally; between showings it is hidden and keeps its text.
class TForm_History final : public QDialog {
    Q_OBJECT
public:
    // The text stored for a day key; empty when there is none.
    using DayReader = std::function<std::string(const std::string &key)>;

    TForm_History(DayReader readDay, QWidget *parent);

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

    void CreateControls();
    void CreateTitle();
    void CreateBody();

    DayReader m_readDay;
    QLabel *Panel_Title = nullptr;
    QLabel *Image_close = nullptr;
    QFrame *Panel_Back = nullptr;
    QLabel *Label1 = nullptr;
    QDateEdit *Chat_Date = nullptr;
    QPlainTextEdit *Chat_Content = nullptr;
};
