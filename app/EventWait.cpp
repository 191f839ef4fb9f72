/*
 * Tests the condition at once and then every 10 ms from a nested event loop, so timers and queued
 * calls keep running during the wait.
 */
#include "app/EventWait.h"

#include <QEventLoop>
#include <QTimer>

void RunEventsUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    if (done())
        return;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(std::chrono::milliseconds(10));
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}
