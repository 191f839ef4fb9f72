#pragma once

#include "settings/TrayService.h"

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

class QDBusPendingCallWatcher;
class QMenu;

// The icon in the notification area, through QSystemTrayIcon: an XEmbed
// icon on X11, or a StatusNotifierItem where a StatusNotifierWatcher with a
// host is on the session bus (Qt chooses the same way).
class SystemTray final : public QObject, public TrayService {
    Q_OBJECT
public:
    // application: the program's icon; blank: the icon that shows nothing.
    SystemTray(QIcon application, QIcon blank, QObject *parent = nullptr);

    bool IsAvailable() const override;
    void Add(Icon icon, const std::string &tip) override;
    void Modify(Icon icon, const std::string &tip) override;
    void Remove() override;

    // The tray's menu: a StatusNotifier host shows it itself, so it is
    // exported there; an XEmbed icon leaves it to the window.
    void SetMenu(QMenu *menu);

private:
    void activated(QSystemTrayIcon::ActivationReason reason);
    void AskForStatusNotifierHost();
    void HostAnswered(QDBusPendingCallWatcher *call);

    QIcon m_application;
    QIcon m_blank;
    QSystemTrayIcon m_icon;
    QMenu *m_menu = nullptr;
    bool m_statusNotifier = false;
};
