#include "platform/SystemTray.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMenu>

SystemTray::SystemTray(QIcon application, QIcon blank, QObject *parent)
    : QObject(parent)
    , m_application(std::move(application))
    , m_blank(std::move(blank))
{
}

SystemTray::~SystemTray() = default;

bool SystemTray::IsAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTray::Add(Icon icon, const std::string &tip)
{
    m_wantedShown = true;
    Modify(icon, tip);
}

void SystemTray::Modify(Icon icon, const std::string &tip)
{
    m_wantedIcon = icon;
    m_wantedTip = QString::fromStdString(tip);
    Apply();
}

void SystemTray::Remove()
{
    m_wantedShown = false;
    Apply();
}

void SystemTray::SetMenu(QMenu *menu)
{
    m_menu = menu;
    if (m_icon && m_statusNotifier)
        m_icon->setContextMenu(m_menu);
}

void SystemTray::Hold()
{
    m_held = true;
}

void SystemTray::Release()
{
    if (!m_held)
        return;
    m_held = false;
    Apply();
}

// An icon never shown is never made.
void SystemTray::Apply()
{
    if (m_held || (!m_icon && !m_wantedShown))
        return;
    if (!m_icon)
        MakeIcon();
    m_icon->setIcon(m_wantedIcon == Icon::Application ? m_application : m_blank);
    m_icon->setToolTip(m_wantedTip);
    m_icon->setVisible(m_wantedShown);
}

void SystemTray::MakeIcon()
{
    m_icon = std::make_unique<QSystemTrayIcon>();
    m_icon->setObjectName(QStringLiteral("TrayIcon"));
    // On X11 the icon has no menu of its own: the window opens its menu on
    // a right click, unless a modal box is open.
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, &SystemTray::activated);
    AskForStatusNotifierHost();
}

void SystemTray::activated(QSystemTrayIcon::ActivationReason reason)
{
    if (!OnClick)
        return;
    // On X11 a double click arrives as a click, then a double click; a
    // StatusNotifier host sends one activation and never a double click.
    if (reason == QSystemTrayIcon::Context)
        OnClick(Click::RightButton);
    else if (reason == QSystemTrayIcon::DoubleClick)
        OnClick(Click::DoubleClick);
    else if (reason == QSystemTrayIcon::Trigger && m_statusNotifier)
        OnClick(Click::Activate);
}

// Qt asks the watcher the same question when it makes the icon; asked here
// without waiting for the answer.
void SystemTray::AskForStatusNotifierHost()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
    auto *call = new QDBusPendingCallWatcher(bus.asyncCall(get), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &SystemTray::HostAnswered);
}

void SystemTray::HostAnswered(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *call;
    if (reply.isError() || !reply.value().variant().toBool())
        return;
    m_statusNotifier = true;
    if (m_menu)
        m_icon->setContextMenu(m_menu);
}
