#pragma once

#include "settings/TrayAttention.h"
#include "settings/TrayService.h"

#include <QTimer>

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

// No notification area at all: nothing to show, and the window must not
// hide (it could never come back).
class NoTray final : public TrayService {
public:
    bool IsAvailable() const override { return false; }
    void Add(Icon, const std::string &) override {}
    void Modify(Icon, const std::string &) override {}
    void Remove() override {}
};
