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
    // Until the server tells the number of the one asked for, a second
    // would not replace it: the newest waits for the answer.
    if (m_asking) {
        m_next = Text{QString::fromStdString(summary), QString::fromStdString(body)};
        return;
    }
    Notify({QString::fromStdString(summary), QString::fromStdString(body)});
}

void DBusNotifications::Notify(const Text &text)
{
    QDBusMessage notify = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), m_desktopEntry},
                            {QStringLiteral("category"), QStringLiteral("im.received")}};
    const QStringList actions{DefaultAction, QStringLiteral("查看留言")};
    notify << QStringLiteral("Mirelo Chat") << m_id << m_appIcon << text.summary << text.body << actions << hints
           << ServerTimeout;
    m_asking = true;
    auto *call = new QDBusPendingCallWatcher(m_bus.asyncCall(notify), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, closes = m_closes](QDBusPendingCallWatcher *answered) { Shown(answered, closes); });
}

void DBusNotifications::Close()
{
    ++m_closes;
    m_next.reset();
    CloseId(std::exchange(m_id, 0));
}

void DBusNotifications::Shown(QDBusPendingCallWatcher *call, unsigned closesBefore)
{
    call->deleteLater();
    m_asking = false;
    const QDBusPendingReply<uint> reply = *call;
    if (!reply.isError()) {
        // The window came back while the server was still answering.
        if (closesBefore != m_closes)
            CloseId(reply.value());
        else
            m_id = reply.value();
    }
    if (m_next)
        Notify(*std::exchange(m_next, std::nullopt));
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
