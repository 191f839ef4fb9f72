#pragma once

#include "settings/TrayService.h"

#include <cstdint>
#include <string>

// The tip while nothing blinks: the application title.
inline const std::string NormalTip = "Mirelo Chat";
// The tip while the icon blinks.
inline const std::string BlinkTip = "有人Call 你";

// The main window's blink timer (Timer_Tray): one tick a second while it runs.
class BlinkTimer {
public:
    virtual ~BlinkTimer() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
};

// The tray icon from start to exit, and its blinking while news waits in the
// hidden window. The timer runs only while the icon blinks.
class TrayAttention {
public:
    TrayAttention(TrayService &tray, BlinkTimer &timer);

    void AddTrayIcon();
    void RemoveTrayIcon();
    // News arrived while the window does not show. False when no
    // notification area shows the icon: the window must then ask for
    // attention itself.
    bool StartBlinking();
    // One tick of the timer: the next icon of the blinking.
    void BlinkTrayIcon();
    // The window is shown again: blinking ends, icon and tip as at start.
    void StopBlinking();
    // The window may hide in the notification area: there is one.
    bool CanHide() const;
    // A problem the tip names while nothing blinks; empty for none.
    void SetProblem(const std::string &problem);

    // 0: the next tick shows the application icon, 1: the blank one. Goes
    // on from where the previous blinking stopped.
    std::int32_t TrayBlinkPhase = 0;

private:
    TrayService &m_tray;
    BlinkTimer &m_timer;
    std::string m_normalTip = NormalTip;
};
