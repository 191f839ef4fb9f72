#include "platform/DBusNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString DefaultAction = QStringLiteral("default");
const QString BodyMarkupCapability = QStringLiteral("body-markup");
// The server decides how long a notification stays.
constexpr int ServerTimeout = -1;
// A server that has not told its capabilities by then gets the body in the
// form that reads the same whether it renders markup or not.
constexpr int CapabilitiesWaitMs = 2000;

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
    // The watcher follows the bus's own signal; nothing here waits for it.
    auto *watcher = new QDBusServiceWatcher(Service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) { ServerChanged(newOwner); });
    // A server that runs already tells its capabilities before any message
    // comes; one that would have to be started is started by the first one.
    AskCapabilities(false);
}

void DBusNotifications::Show(const std::string &summary, const std::string &body)
{
    if (!m_bus.isConnected())
        return;
    m_next = Text{summary, body};
    SendWaiting();
}

// Until the server tells the number of the one asked for, a second would not
// replace it; until it tells its capabilities, the body's form is not known.
void DBusNotifications::SendWaiting()
{
    if (!m_next || m_notifying || m_capabilities == Capabilities::Asking)
        return;
    if (m_capabilities == Capabilities::NotAsked) {
        AskCapabilities(true);
        return;
    }
    Notify(*std::exchange(m_next, std::nullopt));
}

void DBusNotifications::AskCapabilities(bool startServer)
{
    m_capabilities = Capabilities::Asking;
    m_markup = BodyMarkup::Unknown;
    QDBusMessage question =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("GetCapabilities"));
    question.setAutoStartService(startServer);
    auto *call = new QDBusPendingCallWatcher(m_bus.asyncCall(question, CapabilitiesWaitMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, question = ++m_questions, startServer](QDBusPendingCallWatcher *answered) {
                CapabilitiesAnswered(answered, question, startServer);
            });
}

void DBusNotifications::CapabilitiesAnswered(QDBusPendingCallWatcher *call, unsigned question, bool startServer)
{
    call->deleteLater();
    if (question != m_questions)
        return;
    const QDBusPendingReply<QStringList> reply = *call;
    if (!reply.isError()) {
        m_capabilities = Capabilities::Known;
        m_markup = reply.value().contains(BodyMarkupCapability) ? BodyMarkup::Rendered : BodyMarkup::Plain;
    } else if (!startServer) {
        // No server runs yet: the first notification asks again, starting one.
        m_capabilities = Capabilities::NotAsked;
    } else {
        // It did not say: the body goes in the form that is safe either way.
        m_capabilities = Capabilities::Known;
    }
    SendWaiting();
}

// Another server took the name, or the server went: its notification went
// with it, and the new one may render markup or not.
void DBusNotifications::ServerChanged(const QString &newOwner)
{
    m_id = 0;
    ++m_questions;
    m_markup = BodyMarkup::Unknown;
    m_capabilities = Capabilities::NotAsked;
    if (!newOwner.isEmpty())
        AskCapabilities(false);
    SendWaiting();
}

void DBusNotifications::Notify(const Text &text)
{
    QDBusMessage notify = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), m_desktopEntry},
                            {QStringLiteral("category"), QStringLiteral("im.received")}};
    const QStringList actions{DefaultAction, QStringLiteral("查看留言")};
    notify << QStringLiteral("Mirelo Chat") << m_id << m_appIcon << QString::fromStdString(text.summary)
           << QString::fromStdString(BodyForServer(text.body, m_markup)) << actions << hints << ServerTimeout;
    m_notifying = true;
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
    m_notifying = false;
    const QDBusPendingReply<uint> reply = *call;
    if (!reply.isError()) {
        // The window came back while the server was still answering.
        if (closesBefore != m_closes)
            CloseId(reply.value());
        else
            m_id = reply.value();
    }
    SendWaiting();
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
