#pragma once

#include "settings/TrayService.h"

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

// The icon in the notification area, through QSystemTrayIcon.
class SystemTray final : public QObject, public TrayService {
    Q_OBJECT
public:
    // application: the program's icon; blank: the icon that shows nothing.
    SystemTray(QIcon application, QIcon blank, QObject *parent = nullptr);

    bool IsAvailable() const override;
    void Add(Icon icon, const std::string &tip) override;
    void Modify(Icon icon, const std::string &tip) override;
    void Remove() override;

private:
    void activated(QSystemTrayIcon::ActivationReason reason);

    QIcon m_application;
    QIcon m_blank;
    QSystemTrayIcon m_icon;
};
