/*
 * Turns mouse events on the panel into moves of its top-level window. The filter only watches and
 * passes every event on. The platform is asked first to run the move; when it refuses, the window
 * is shifted by the distance from the last seen position.
 */
#include "controls/TitlePanel.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

TitlePanelDrag::TitlePanelDrag(QWidget *panel)
    : QObject(panel)
    , m_panel(panel)
{
    m_panel->installEventFilter(this);
}

void TitlePanelDrag::Panel_TitleMouseMove(Qt::MouseButtons buttons, QPoint globalPos)
{
    if (!(buttons & Qt::LeftButton)) {
        m_lastGlobalPos.reset();
        return;
    }
    QWidget *window = m_panel->window();
    if (QWindow *handle = window->windowHandle(); handle && handle->startSystemMove())
        return;
    // From (100, 50) to (104, 53) the window moves by (4, 3). Without an earlier position this
    // move only records one.
    if (m_lastGlobalPos)
        window->move(window->pos() + globalPos - *m_lastGlobalPos);
    m_lastGlobalPos = globalPos;
}

bool TitlePanelDrag::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_panel)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        m_lastGlobalPos = static_cast<const QMouseEvent *>(event)->globalPosition().toPoint();
        return false;
    case QEvent::MouseMove: {
        const auto *move = static_cast<const QMouseEvent *>(event);
        Panel_TitleMouseMove(move->buttons(), move->globalPosition().toPoint());
        return false;
    }
    case QEvent::MouseButtonRelease:
        m_lastGlobalPos.reset();
        return false;
    default:
        return false;
    }
}
