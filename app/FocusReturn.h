#pragma once

#include <QObject>
#include <QSet>

class QWidget;

// When a box or dialog of the program that had the keyboard closes, the
// keyboard comes back to the main window's input box, whatever the window
// manager does with the focus: the user goes on typing where they look.
// Dialogs that never had the keyboard (a pop-up shown while the user works
// in another program) leave it where it is.
class FocusReturn final : public QObject {
public:
    // Lives as a child of window.
    FocusReturn(QWidget &window, QWidget &input);
    ~FocusReturn() override;
    FocusReturn(const FocusReturn &) = delete;
    FocusReturn &operator=(const FocusReturn &) = delete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ReturnFocus();

    QWidget &m_window;
    QWidget &m_input;
    // Dialogs that have had the keyboard since they were shown.
    QSet<QObject *> m_hadKeyboard;
};
