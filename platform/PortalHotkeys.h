#pragma once

#include "settings/HotkeyService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <string>

// The portal's form of a combination ("CTRL+ALT+z"); empty for no key
// (key code 0) or a key the portal cannot be told of.
std::string PortalTrigger(HotKeyCombination combination);

// Global hotkeys through the xdg-desktop-portal GlobalShortcuts interface,
// for desktops where no program may grab keys (Wayland). Every call is
// asynchronous: the window never waits for the portal. Each combination is
// bound in a session of its own, since the portal binds a session once.
class PortalHotkeys final : public QObject, public HotkeyService {
    Q_OBJECT
public:
    explicit PortalHotkeys(QObject *parent = nullptr);

    // True until the portal turns out to lack GlobalShortcuts.
    bool IsAvailable() const override;
    // Accepted while the portal is still being asked; a later refusal (no
    // portal, the user declined the binding) comes through OnRefused.
    bool RegisterHotKey(int id, HotKeyCombination combination) override;
    void UnregisterHotKey(int id) override;

private Q_SLOTS:
    // The session and the shortcut come first; the rest is not needed.
    void Activated(const QDBusMessage &signal);

private:
    enum class Portal { Asking, Offered, Absent };
    enum class Binding { None, Asked, Bound };
    struct Wanted {
        int id;
        HotKeyCombination combination;
    };

    void VersionAnswered(bool offered);
    void Bind();
    void CreateSession();
    void SessionCreated(unsigned generation, uint response, const QVariantMap &results);
    void BindShortcut();
    void ShortcutBound(unsigned generation, uint response, const QVariantMap &results);
    void CloseSession();
    void Refused();
    // Calls a portal method that answers through a Request object;
    // answered gets its Response, or 2 with no results when the call fails.
    void Request(const QString &method, const QVariantList &arguments, const QString &token,
                 std::function<void(uint, const QVariantMap &)> answered);
    QString NewToken();

    QDBusConnection m_bus;
    Portal m_portal = Portal::Asking;
    // The combination registered last: the one bound, or to be bound.
    std::optional<Wanted> m_wanted;
    Binding m_binding = Binding::None;
    QString m_session;
    // Counts the bindings asked for: answers to an earlier one are stale.
    unsigned m_generation = 0;
    unsigned m_tokens = 0;
};
