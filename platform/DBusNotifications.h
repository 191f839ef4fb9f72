#pragma once

#include "settings/ChatNotifier.h"
#include "settings/NotificationService.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>
#include <string>

class QDBusPendingCallWatcher;

// Notifications through org.freedesktop.Notifications on the session bus.
// Every call is asynchronous: a missing or slow server never holds the
// window up. The body is escaped only for a server that renders markup; its
// capabilities are asked once, and again whenever another server takes the
// name. One call is out at a time: a notification that comes meanwhile waits
// for its answer, the newest in place of an older one.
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
        std::string summary;
        std::string body;
    };
    enum class Capabilities { NotAsked, Asking, Known };

    void SendWaiting();
    // startServer: whether the bus may start a server to answer.
    void AskCapabilities(bool startServer);
    void CapabilitiesAnswered(QDBusPendingCallWatcher *call, unsigned question, bool startServer);
    void ServerChanged(const QString &newOwner);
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
    // A Notify call is not answered yet.
    bool m_notifying = false;
    std::optional<Text> m_next;
    Capabilities m_capabilities = Capabilities::NotAsked;
    BodyMarkup m_markup = BodyMarkup::Unknown;
    // Only the answer to the last question counts.
    unsigned m_questions = 0;
};
