#include "platform/SystemTray.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
constexpr int BusAnswerWaitMs = 1000;

xcb_connection_t *X11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// An X11 tray owns the selection _NET_SYSTEM_TRAY_S0 of the X server; asked
// of the X server itself, as every drawing of the window is.
bool X11TrayPresent()
{
    xcb_connection_t *connection = X11Connection();
    if (!connection)
        return false;
    static const xcb_atom_t selection = [connection] {
        const QByteArray name("_NET_SYSTEM_TRAY_S0");
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(connection,
                                  xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
                                  nullptr),
            &std::free);
        return atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    }();
    if (selection == XCB_ATOM_NONE)
        return false;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr), &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

} // namespace

SystemTray::SystemTray(QIcon application, QIcon blank, QObject *parent)
    : QObject(parent)
    , m_application(std::move(application))
    , m_blank(std::move(blank))
{
    FollowStatusNotifierWatcher();
}

SystemTray::~SystemTray() = default;

bool SystemTray::IsAvailable() const
{
    return m_watcherRegistered.value_or(false) || X11TrayPresent();
}

void SystemTray::WhenKnown(QObject *context, std::function<void()> action)
{
    if (m_watcherRegistered || X11TrayPresent()) {
        action();
        return;
    }
    m_whenKnown.push_back([context = QPointer<QObject>(context), action = std::move(action)] {
        if (context)
            action();
    });
    // A bus that does not answer soon counts as no notification area.
    QTimer::singleShot(BusAnswerWaitMs, this, [this] { RunWhenKnown(); });
}

// The watcher's coming and going: its name's owner, asked once without
// waiting and then followed by the bus's signals.
void SystemTray::FollowStatusNotifierWatcher()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        m_watcherRegistered = false;
        return;
    }
    auto *watcher = new QDBusServiceWatcher(WatcherService, bus,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                m_ownerChangeSeen = true;
                WatcherOwnerKnown(!newOwner.isEmpty());
            });
    auto *call = new QDBusPendingCallWatcher(bus.interface()->asyncCall(QStringLiteral("NameHasOwner"), WatcherService), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answered) {
        answered->deleteLater();
        const QDBusPendingReply<bool> reply = *answered;
        // An owner change seen meanwhile is newer than this answer.
        if (!m_ownerChangeSeen)
            WatcherOwnerKnown(!reply.isError() && reply.value());
    });
}

void SystemTray::WatcherOwnerKnown(bool registered)
{
    m_watcherRegistered = registered;
    RunWhenKnown();
}

void SystemTray::RunWhenKnown()
{
    for (auto waiting = std::exchange(m_whenKnown, {}); const std::function<void()> &action : waiting)
        action();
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
