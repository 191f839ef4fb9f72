#pragma once

#include "settings/ChatNotifier.h"
#include "settings/TrayAttention.h"
#include "settings/TrayService.h"

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

// The window's Timer_Tray as the blink rules see it.
class TrayTimer final : public BlinkTimer {
public:
    explicit TrayTimer(QTimer &timer) : m_timer(timer) {}

    void Start() override { m_timer.start(); }
    void Stop() override { m_timer.stop(); }
    bool IsActive() const override { return m_timer.isActive(); }

private:
    QTimer &m_timer;
};

// The pace of the notifications: a monotonic clock and a single-shot timer
// that calls due.
class NotifierTimer final : public NotifierClock {
public:
    explicit NotifierTimer(std::function<void()> due)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(due));
        m_clock.start();
    }

    std::chrono::milliseconds Now() const override { return std::chrono::milliseconds(m_clock.elapsed()); }
    void CallAfter(std::chrono::milliseconds delay) override { m_timer.start(delay); }
    void Cancel() override { m_timer.stop(); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
};

// No notification area at all: nothing to show, and the window must not
// hide (it could never come back).
class NoTray final : public TrayService {
public:
    bool IsAvailable() const override { return false; }
    void Add(Icon, const std::string &) override {}
    void Modify(Icon, const std::string &) override {}
    void Remove() override {}
};
