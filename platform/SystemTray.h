#pragma once

#include "settings/TrayService.h"

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDBusPendingCallWatcher;
class QMenu;

// The icon in the notification area, through QSystemTrayIcon: an XEmbed
// icon on X11, or a StatusNotifierItem where a StatusNotifierWatcher with a
// host is on the session bus (Qt chooses the same way).
// Whether there is a notification area is known without waiting for any
// other program: the watcher's name is followed on the bus (asked once, then
// told by its owner changes), and an X11 tray is the owner of the tray
// selection of the X server. Qt's own check asks the watcher and waits for
// it, every time.
class SystemTray final : public QObject, public TrayService {
    Q_OBJECT
public:
    // application: the program's icon; blank: the icon that shows nothing.
    SystemTray(QIcon application, QIcon blank, QObject *parent = nullptr);
    ~SystemTray() override;

    bool IsAvailable() const override;
    // Runs action once whether there is a notification area is known: at
    // once where an X11 tray is there or no bus can tell otherwise, else when
    // the bus answered, or after a second as if there were none.
    void WhenKnown(QObject *context, std::function<void()> action);
    void Add(Icon icon, const std::string &tip) override;
    void Modify(Icon icon, const std::string &tip) override;
    void Remove() override;

    // The tray's menu: a StatusNotifier host shows it itself, so it is
    // exported there; an XEmbed icon leaves it to the window.
    void SetMenu(QMenu *menu);

    // Making the icon asks the session bus for a StatusNotifier host and
    // waits for the answer. While held, what is asked of the icon is only
    // kept; Release() shows it as asked.
    void Hold();
    void Release();

private:
    void Apply();
    void MakeIcon();
    void activated(QSystemTrayIcon::ActivationReason reason);
    void AskForStatusNotifierHost();
    void HostAnswered(QDBusPendingCallWatcher *call);
    void FollowStatusNotifierWatcher();
    void WatcherOwnerKnown(bool registered);
    void RunWhenKnown();

    QIcon m_application;
    QIcon m_blank;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    Icon m_wantedIcon = Icon::Application;
    QString m_wantedTip;
    bool m_wantedShown = false;
    bool m_held = false;
    QMenu *m_menu = nullptr;
    bool m_statusNotifier = false;
    // A StatusNotifierWatcher is on the bus; unset until the bus answered.
    std::optional<bool> m_watcherRegistered;
    bool m_ownerChangeSeen = false;
    std::vector<std::function<void()>> m_whenKnown;
};
