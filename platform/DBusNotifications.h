#pragma once

#include "settings/NotificationService.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

class QDBusPendingCallWatcher;

// Notifications through org.freedesktop.Notifications on the session bus.
// Every call is asynchronous: a missing or slow server never holds the
// window up.
class DBusNotifications final : public QObject, public NotificationService {
    Q_OBJECT
public:
    // appIcon: the icon's name in the icon theme; desktopEntry: the desktop
    // file's name without ".desktop".
    DBusNotifications(QString appIcon, QString desktopEntry, QObject *parent = nullptr);

    void Show(const std::string &summary, const std::string &body) override;
    void Close() override;

private Q_SLOTS:
    void ActionInvoked(uint id, const QString &action);
    void NotificationClosed(uint id, uint reason);

private:
    struct Text {
        QString summary;
        QString body;
    };

    void Notify(const Text &text);
    void Shown(QDBusPendingCallWatcher *call, unsigned closesBefore);
    void CloseId(uint id);

    QDBusConnection m_bus;
    QString m_appIcon;
    QString m_desktopEntry;
    // The server's number of the notification showing; 0: none.
    uint m_id = 0;
    // How often Close ran: a notification asked for before the last Close
    // is closed as soon as the server answers.
    unsigned m_closes = 0;
    // A Notify call is not answered yet; the newest text waits for it.
    bool m_asking = false;
    std::optional<Text> m_next;
};
