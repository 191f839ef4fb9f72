#pragma once

#include "app/MainWindowServices.h"
#include "app/TrayParts.h"
#include "settings/HotkeyService.h"
#include "settings/TrayService.h"

#include <functional>
#include <memory>

class ChatNotifier;
class DesktopSettings;
class GlobalHotKey;
class QTimer;
class QWidget;
class TForm_Set;
class TrayAttention;

// The window's place on the desktop beyond itself: the tray icon and its
// blinking, the task bar's attention, the global hotkey, the alert sound
// and the options dialog that sets the last two.
class DesktopGlue final {
public:
    // Timer_Tray paces the blinking; clicked, hotKeyPressed and
    // notificationClicked reach the window's handlers while the glue lives.
    // Only the hotkey registered last counts: others that stayed registered
    // beside it do not reach hotKeyPressed.
    DesktopGlue(const MainWindowServices &services, QTimer &Timer_Tray, QWidget &window,
                std::function<void(TrayService::Click)> clicked, std::function<void()> hotKeyPressed,
                std::function<void()> notificationClicked);
    ~DesktopGlue();

    void AddTrayIcon();
    void RemoveTrayIcon();
    void BlinkTrayIcon();
    // The window is back: blinking ends and the notification goes.
    void StopBlinking();
    // The window may hide in the notification area: there is one.
    bool CanHide() const;
    // Wayland never tells a window that it was minimised, and Qt takes the
    // state back at once: there the window's own minimise counts as done.
    static bool MinimisingIsReported();
    // News arrived while the window does not show: the icon blinks or,
    // without a notification area, the task bar asks for attention, once
    // until the window is active again (not once per datagram of a flood).
    void AskForAttention();
    void WindowActivated();
    // A chat message arrived: a notification tells of it while the window is
    // not in front, unless the user turned notifications off.
    void ChatReceived(const std::string &line, bool windowInFront);

    // Tells the user when the stored hotkey cannot be had.
    void RegisterStartupHotKey();
    void UnregisterHotKey();

    // A problem the tray tip names; empty for none.
    void SetTrayProblem(const std::string &problem);

    void PlayAlertSound();
    // The options dialog, filled from the settings; modal.
    void ShowOptions();

private:
    void CreateNotifier(std::function<void()> clicked);

    MainWindowServices m_services;
    QWidget &m_window;
    NoTray m_noTray;
    TrayService &m_trayService;
    TrayTimer m_trayTimer;
    std::unique_ptr<TrayAttention> m_tray;
    // The hotkey and the alert sound's settings; only with settings variables.
    std::unique_ptr<DesktopSettings> m_desktopSettings;
    // Only with a hotkey service and settings variables.
    std::unique_ptr<GlobalHotKey> m_hotKey;
    // Only with a notification service and settings variables.
    std::unique_ptr<NotifierTimer> m_notifierTimer;
    std::unique_ptr<ChatNotifier> m_notifier;
    // Made when first shown, so that the start does not wait for it; kept.
    TForm_Set *Form_Set = nullptr;
    bool m_attentionAsked = false;
};
