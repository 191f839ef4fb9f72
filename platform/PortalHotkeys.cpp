/*
 * Binds one global shortcut through the desktop portal over D-Bus. The constructor asks for the
 * interface's version; a combination registered meanwhile waits in m_wanted until VersionAnswered
 * binds or refuses it. Binding runs through CreateSession, SessionCreated, BindShortcut and
 * ShortcutBound, where the Response to one request starts the next step. CloseSession raises
 * m_generation, and the callbacks compare it with the number they captured, so a late answer
 * cannot change the current binding. Activated passes a key press on only while the binding is
 * Bound.
 */
#include "platform/PortalHotkeys.h"

#include "util/VirtualKeys.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>
#include <utility>

namespace {

const QString Service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString Path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString Interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString SessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// Sent in BindShortcut and looked for again in ShortcutBound and Activated, so all three must use
// the same id.
const QString ShortcutId = QStringLiteral("open-main-window");
// A Response that never came: the call failed.
constexpr uint EndedOtherwise = 2;

// Travels as the D-Bus structure (sa{sv}); BindShortcuts takes a list of them.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// Field order is the wire format: it must stay the same as in the reading operator below.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// Some portals give the session handle as an object path, most as a string.
QString SessionHandle(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

// Waits for one Response on a request object, then goes.
class PortalResponse final : public QObject {
    Q_OBJECT
public:
    PortalResponse(std::function<void(uint, const QVariantMap &)> answered, QObject *parent)
        : QObject(parent)
        , m_answered(std::move(answered))
    {
    }

public Q_SLOTS:
    // Runs the callback at most once: the exchange empties m_answered first, so a second Response
    // that arrives before the deferred deletion finds nothing to call.
    void Response(uint response, const QVariantMap &results)
    {
        deleteLater();
        if (auto answered = std::exchange(m_answered, nullptr))
            answered(response, results);
    }

private:
    std::function<void(uint, const QVariantMap &)> m_answered;
};

} // namespace

Q_DECLARE_METATYPE(PortalShortcut)

std::string PortalTrigger(HotKeyCombination combination)
{
    const std::string key = KeysymNameOfVirtualKey(combination.vk);
    if (key.empty())
        return {};
    std::string trigger;
    if (combination.modifiers & MOD_CONTROL)
        trigger += "CTRL+";
    if (combination.modifiers & MOD_ALT)
        trigger += "ALT+";
    if (combination.modifiers & MOD_SHIFT)
        trigger += "SHIFT+";
    return trigger + key;
}

PortalHotkeys::PortalHotkeys(QObject *parent)
    : QObject(parent)
    , m_bus(QDBusConnection::sessionBus())
{
    if (!m_bus.isConnected()) {
        m_portal = Portal::Absent;
        return;
    }
    // Both types must be registered before BindShortcut puts the list into a message.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // Signals from any sender on the path: naming the service would ask the
    // bus for its owner and wait for the answer.
    m_bus.connect(QString(), Path, Interface, QStringLiteral("Activated"), this,
                  SLOT(Activated(QDBusMessage)));
    QDBusMessage version = QDBusMessage::createMethodCall(Service, Path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
    version << Interface << QStringLiteral("version");
    auto *call = new QDBusPendingCallWatcher(m_bus.asyncCall(version), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answered) {
        answered->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *answered;
        // An error reply counts as a portal without the interface; the value is read only when
        // there is no error.
        VersionAnswered(!reply.isError() && reply.value().variant().toUInt() >= 1);
    });
}

bool PortalHotkeys::IsAvailable() const
{
    return m_portal != Portal::Absent;
}

bool PortalHotkeys::RegisterHotKey(int id, HotKeyCombination combination)
{
    if (m_portal == Portal::Absent)
        return false;
    // Key code 0 gets past this test: it means no hotkey, and Bind then only closes the session
    // there is.
    if (combination.vk != 0 && PortalTrigger(combination).empty())
        return false;
    // The close image registers the stored key again: the binding it has stays.
    const bool same = m_wanted && m_wanted->id == id && m_wanted->combination == combination;
    // After a refusal the binding is None, so registering the same combination again makes a new
    // attempt.
    if (same && m_binding != Binding::None)
        return true;
    m_wanted = Wanted{id, combination};
    // While the version is still being asked, nothing is sent: VersionAnswered binds what m_wanted
    // holds by then, so of several early combinations only the last is bound.
    if (m_portal == Portal::Offered)
        Bind();
    return true;
}

void PortalHotkeys::UnregisterHotKey(int id)
{
    if (!m_wanted || m_wanted->id != id)
        return;
    m_wanted.reset();
    // Also abandons a request still under way, since its answer will carry an older generation.
    CloseSession();
}

void PortalHotkeys::VersionAnswered(bool offered)
{
    m_portal = offered ? Portal::Offered : Portal::Absent;
    if (!m_wanted)
        return;
    if (offered)
        Bind();
    else
        Refused();
}

// Needs m_wanted set. The old session is closed first, which also raises m_generation, so the
// requests made next capture a number of their own.
void PortalHotkeys::Bind()
{
    CloseSession();
    // Key code 0: no hotkey set, nothing to bind.
    if (m_wanted->combination.vk != 0)
        CreateSession();
}

void PortalHotkeys::CreateSession()
{
    // Set before any answer, so that registering the same combination again meanwhile does not
    // start a second session.
    m_binding = Binding::Asked;
    // This token names the Request object, whose path Request works out from it; the other token
    // below names the session itself.
    const QString token = NewToken();
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("session_handle_token"), NewToken()}};
    Request(QStringLiteral("CreateSession"), {options}, token,
            [this, generation = m_generation](uint response, const QVariantMap &results) {
                SessionCreated(generation, response, results);
            });
}

void PortalHotkeys::SessionCreated(unsigned generation, uint response, const QVariantMap &results)
{
    const QString session = SessionHandle(results.value(QStringLiteral("session_handle")));
    if (generation != m_generation) {
        // The key changed meanwhile: this session is not wanted any more.
        if (response == 0 && !session.isEmpty())
            m_bus.asyncCall(QDBusMessage::createMethodCall(Service, session, SessionInterface, QStringLiteral("Close")));
        return;
    }
    // Response code 0 is the only success; a success without a handle gives nothing to bind to and
    // is treated as a refusal.
    if (response != 0 || session.isEmpty()) {
        Refused();
        return;
    }
    m_session = session;
    BindShortcut();
}

// m_wanted is set here: UnregisterHotKey, which empties it, also raises m_generation, and
// SessionCreated has just compared that. The trigger is only a preference, which the desktop may
// replace by another key.
void PortalHotkeys::BindShortcut()
{
    const QVariantMap properties{
        {QStringLiteral("description"), QStringLiteral("打开程序主界面")},
        {QStringLiteral("preferred_trigger"), QString::fromStdString(PortalTrigger(m_wanted->combination))}};
    const QString token = NewToken();
    const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(m_session)),
                                 QVariant::fromValue(QList<PortalShortcut>{{ShortcutId, properties}}), QString(),
                                 QVariantMap{{QStringLiteral("handle_token"), token}}};
    Request(QStringLiteral("BindShortcuts"), arguments, token,
            [this, generation = m_generation](uint response, const QVariantMap &results) {
                ShortcutBound(generation, response, results);
            });
}

void PortalHotkeys::ShortcutBound(unsigned generation, uint response, const QVariantMap &results)
{
    // Nothing to clean up for a stale answer: the CloseSession that raised the generation has
    // already closed that session.
    if (generation != m_generation)
        return;
    // A missing "shortcuts" entry gives an empty list, so it ends as a refusal like a list without
    // our id.
    const auto bound = qdbus_cast<QList<PortalShortcut>>(results.value(QStringLiteral("shortcuts")));
    const bool ours = std::any_of(bound.begin(), bound.end(), [](const PortalShortcut &s) { return s.id == ShortcutId; });
    if (response != 0 || !ours) {
        CloseSession();
        Refused();
        return;
    }
    m_binding = Binding::Bound;
}

void PortalHotkeys::CloseSession()
{
    // Raised even when there is no session yet: a CreateSession may be under way, and
    // SessionCreated closes its session when the late answer comes.
    ++m_generation;
    m_binding = Binding::None;
    if (m_session.isEmpty())
        return;
    m_bus.asyncCall(QDBusMessage::createMethodCall(Service, m_session, SessionInterface, QStringLiteral("Close")));
    m_session.clear();
}

void PortalHotkeys::Refused()
{
    // m_wanted stays, but with None the same combination can be registered again.
    m_binding = Binding::None;
    if (OnRefused)
        OnRefused();
}

void PortalHotkeys::Request(const QString &method, const QVariantList &arguments, const QString &token,
                            std::function<void(uint, const QVariantMap &)> answered)
{
    // The request's path is known before the call, so the Response cannot
    // come before the subscription.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    // The portal builds this path from the caller's unique bus name without the colon and with
    // dots as underscores: ":1.42" gives ".../request/1_42/" and the token.
    const QString path = QStringLiteral("%1/request/%2/%3").arg(Path, sender, token);
    // Becomes null once Response has run and the object is deleted, which can happen before the
    // method's own reply is handled.
    QPointer<PortalResponse> response = new PortalResponse(std::move(answered), this);
    const auto subscribe = [this, response](const QString &requestPath) {
        m_bus.connect(QString(), requestPath, RequestInterface, QStringLiteral("Response"), response,
                      SLOT(Response(uint, QVariantMap)));
    };
    subscribe(path);
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, method);
    call.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [response, path, subscribe](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *finished;
                if (!response)
                    return;
                // A failed call brings no Response signal, so one is made up here; otherwise the
                // binding would stay Asked.
                if (reply.isError())
                    response->Response(EndedOtherwise, {});
                // An older portal chose the path itself.
                else if (reply.value().path() != path)
                    subscribe(reply.value().path());
            });
}

QString PortalHotkeys::NewToken()
{
    // The counter keeps tokens apart within this object. Only letters, digits and underscores may
    // appear, because the token becomes part of an object path.
    return QStringLiteral("mirelo%1_%2").arg(++m_tokens).arg(QRandomGenerator::global()->generate());
}

void PortalHotkeys::Activated(const QDBusMessage &signal)
{
    const QVariantList arguments = signal.arguments();
    if (m_binding != Binding::Bound || arguments.size() < 2)
        return;
    // The subscription accepts signals of any session, so both the session and the id must match.
    if (arguments[0].value<QDBusObjectPath>().path() != m_session || arguments[1].toString() != ShortcutId)
        return;
    // m_wanted is set while Bound, as UnregisterHotKey resets both. The wanted combination is
    // reported, whichever key the desktop really assigned.
    if (OnHotKey)
        OnHotKey(m_wanted->combination);
}

#include "PortalHotkeys.moc"
