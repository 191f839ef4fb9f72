/*
 * An event filter waits for the window's first paint event, queues the action and then disposes of
 * itself.
 */
#include "app/FirstPaint.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

class FirstPaintWatch final : public QObject {
public:
    FirstPaintWatch(QWidget &window, std::function<void()> action)
        : QObject(&window)
        , m_action(std::move(action))
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        // Removed before the action is moved away, so a second paint cannot queue an emptied one.
        watched->removeEventFilter(this);
        // Queued: the painted frame is flushed to the screen first.
        QTimer::singleShot(0, watched, std::move(m_action));
        // Not a plain delete: this object's own eventFilter is still running.
        deleteLater();
        return false;
    }

private:
    std::function<void()> m_action;
};

} // namespace

void AfterFirstPaint(QWidget &window, std::function<void()> action)
{
    // The window owns the watch; if it is destroyed unpainted, the action never runs.
    new FirstPaintWatch(window, std::move(action));
}
