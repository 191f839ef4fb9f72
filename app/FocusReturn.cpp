/*
 * Gives the keyboard back to the input field after a dialog that had it is hidden. A filter on the
 * whole application remembers each dialog that becomes active; when a remembered one hides,
 * ReturnFocus is queued and checks afresh whether the window may take the focus.
 */
#include "app/FocusReturn.h"

#include "controls/MsgDlg.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <QWidget>

FocusReturn::FocusReturn(QWidget &window, QWidget &input)
    : QObject(&window)
    , m_window(window)
    , m_input(input)
{
    qApp->installEventFilter(this);
}

FocusReturn::~FocusReturn()
{
    qApp->removeEventFilter(this);
}

bool FocusReturn::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_window || !qobject_cast<QDialog *>(watched))
        return false;
    if (event->type() == QEvent::WindowActivate)
        m_hadKeyboard.insert(watched);
    // Once the dialog is gone: another box may open right after it.
    if (event->type() == QEvent::Hide && m_hadKeyboard.remove(watched))
        QTimer::singleShot(0, this, &FocusReturn::ReturnFocus);
    if (event->type() == QEvent::Destroy)
        m_hadKeyboard.remove(watched);
    return false;
}

void FocusReturn::ReturnFocus()
{
    if (QApplication::activeModalWidget() || BoxWaiting() || !m_window.isVisible() || m_window.isMinimized())
        return;
    // Another active window of the program keeps the focus; a null result, with none active, lets
    // the return go ahead.
    if (QWidget *active = QApplication::activeWindow(); active && active != &m_window)
        return;
    m_window.activateWindow();
    m_input.setFocus(Qt::OtherFocusReason);
}
