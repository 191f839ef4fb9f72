#include "platform/DBusNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString DefaultAction = QStringLiteral("default");
// The server decides how long a notification stays.
constexpr int ServerTimeout = -1;

} // namespace

DBusNotifications::DBusNotifications(QString appIcon, QString desktopEntry, QObject *parent)
    : QObject(parent)
    , m_bus(QDBusConnection::sessionBus())
    , m_appIcon(std::move(appIcon))
    , m_desktopEntry(std::move(desktopEntry))
{
    if (!m_bus.isConnected())
        return;
    // Signals from any sender on the path: naming the service would ask the
    // bus for its owner and wait for the answer.
    m_bus.connect(QString(), Path, Interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(ActionInvoked(uint, QString)));
    m_bus.connect(QString(), Path, Interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(NotificationClosed(uint, uint)));
}

void DBusNotifications::Show(const std::string &summary, const std::string &body)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage notify = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), m_desktopEntry},
                            {QStringLiteral("category"), QStringLiteral("im.received")}};
    notify << QStringLiteral("Mirelo Chat") << m_id << m_appIcon << QString::fromStdString(summary)
           << QString::fromStdString(body) << QStringList{DefaultAction, QStringLiteral("查看留言")} << hints
           << ServerTimeout;
    ++m_waiting;
    auto *call = new QDBusPendingCallWatcher(m_bus.asyncCall(notify), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &DBusNotifications::Shown);
}

void DBusNotifications::Close()
{
    if (m_waiting > 0)
        m_closeWhenShown = true;
    CloseId(std::exchange(m_id, 0));
}

void DBusNotifications::Shown(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    --m_waiting;
    const QDBusPendingReply<uint> reply = *call;
    if (reply.isError())
        return;
    if (m_closeWhenShown) {
        CloseId(reply.value());
        m_closeWhenShown = m_waiting > 0;
        return;
    }
    m_id = reply.value();
}

void DBusNotifications::CloseId(uint id)
{
    if (id == 0)
        return;
    QDBusMessage close =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("CloseNotification"));
    close << id;
    m_bus.asyncCall(close);
}

void DBusNotifications::ActionInvoked(uint id, const QString &action)
{
    if (id == 0 || id != m_id || action != DefaultAction)
        return;
    if (OnActivated)
        OnActivated();
}

void DBusNotifications::NotificationClosed(uint id, uint)
{
    if (id == 0 || id != m_id)
        return;
    m_id = 0;
    if (OnClosed)
        OnClosed();
}
