/*
 * Keeps the widget's own flags and its platform window's in step when the stay-on-top hint is
 * switched or renewed.
 */
#include "app/StayOnTop.h"

#include <QWidget>
#include <QWindow>

void SetStayOnTop(QWidget &window, bool on)
{
    const Qt::WindowFlags flags = window.windowFlags().setFlag(Qt::WindowStaysOnTopHint, on);
    window.overrideWindowFlags(flags);
    if (QWindow *platformWindow = window.windowHandle())
        platformWindow->setFlags(flags);
}

void RenewStayOnTop(QWidget &window)
{
    QWindow *platformWindow = window.windowHandle();
    if (!platformWindow || !window.isHidden() || !window.windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        return;
    // The hint is taken off first, so that setting it again is a change.
    platformWindow->setFlags(window.windowFlags() & ~Qt::WindowStaysOnTopHint);
    platformWindow->setFlags(window.windowFlags());
}
