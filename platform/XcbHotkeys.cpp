/*
 * Turns hotkey combinations into passive X key grabs, and the key presses those grabs deliver back
 * into OnHotKey calls. Registering goes from virtual key to keysym to keycodes and grabs each
 * keycode in its lock variants on every root window. m_grabs holds one entry per id and keycode;
 * the event filter searches it, and a grab is given back once no entry uses it. Without an xcb
 * connection the filter is not installed and registering is refused.
 */
#include "platform/XcbHotkeys.h"

#include "util/VirtualKeys.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

constexpr std::uint32_t NumLockKeysym = 0xff7f;
// The bits that tell one hotkey from another. XModifiers yields no others, so a stored mask can be
// compared with an event's state once that is masked with these.
constexpr std::uint16_t HotKeyModifierBits = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

std::uint16_t XModifiers(std::uint32_t modifiers)
{
    std::uint16_t mask = 0;
    if (modifiers & MOD_SHIFT)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & MOD_CONTROL)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & MOD_ALT)
        mask |= XCB_MOD_MASK_1;
    return mask;
}

xcb_connection_t *ApplicationConnection()
{
    // Another platform's connection does not exist; offscreen even gives a
    // null one that would crash when used.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

} // namespace

XcbHotkeys::XcbHotkeys()
    : m_connection(ApplicationConnection())
{
    if (!m_connection)
        return;
    for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)); screen.rem; xcb_screen_next(&screen))
        m_roots.push_back(screen.data->root);
    qApp->installNativeEventFilter(this);
}

XcbHotkeys::~XcbHotkeys()
{
    if (!m_connection)
        return;
    qApp->removeNativeEventFilter(this);
    for (const Grab &grab : m_grabs)
        UngrabAllVariants(grab.keycode, grab.modifiers);
    // xcb_ungrab_key only queues a request; the flush sends it.
    xcb_flush(m_connection);
}

bool XcbHotkeys::RegisterHotKey(int id, HotKeyCombination combination)
{
    if (!m_connection)
        return false;
    if (combination.vk == 0)
        return true;
    const std::uint32_t keysym = KeysymOfVirtualKey(combination.vk);
    // A keysym can sit on several keys, so each of its keycodes is grabbed.
    const std::vector<std::uint8_t> keycodes = keysym ? KeycodesOf(keysym) : std::vector<std::uint8_t>{};
    if (keycodes.empty())
        return false;
    const std::uint16_t modifiers = XModifiers(combination.modifiers);
    // Merged into m_grabs only after the last keycode succeeded, so a refusal leaves m_grabs
    // unchanged. If the first keycode is held already, the second newly grabbed and the third
    // refused, only the second is in grabbed and released.
    std::vector<Grab> added;
    std::vector<std::uint8_t> grabbed;
    for (std::uint8_t keycode : keycodes) {
        const bool ours = std::any_of(m_grabs.begin(), m_grabs.end(), [&](const Grab &g) {
            return g.keycode == keycode && g.modifiers == modifiers;
        });
        // A combination held already stays as it is: releasing it would end
        // the other registration.
        if (!ours) {
            if (!GrabAllVariants(keycode, modifiers)) {
                for (std::uint8_t k : grabbed)
                    UngrabAllVariants(k, modifiers);
                xcb_flush(m_connection);
                return false;
            }
            grabbed.push_back(keycode);
        }
        // Recorded even when the grab existed before: the entry keeps it alive when the other id
        // is unregistered.
        added.push_back({id, combination, keycode, modifiers});
    }
    m_grabs.insert(m_grabs.end(), added.begin(), added.end());
    return true;
}

void XcbHotkeys::UnregisterHotKey(int id)
{
    if (!m_connection)
        return;
    std::vector<Grab> kept;
    std::vector<Grab> released;
    for (const Grab &grab : m_grabs)
        (grab.id == id ? released : kept).push_back(grab);
    // Must precede the search below, which would otherwise find the released entries themselves
    // and ungrab nothing.
    m_grabs = std::move(kept);
    for (const Grab &grab : released) {
        const bool stillUsed = std::any_of(m_grabs.begin(), m_grabs.end(), [&](const Grab &g) {
            return g.keycode == grab.keycode && g.modifiers == grab.modifiers;
        });
        if (!stillUsed)
            UngrabAllVariants(grab.keycode, grab.modifiers);
    }
    xcb_flush(m_connection);
}

bool XcbHotkeys::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks events sent with SendEvent; the rest is the type.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto *press = static_cast<const xcb_key_press_event_t *>(message);
    // Grabs are made on root windows, so a press reported to another window is left to Qt.
    if (std::find(m_roots.begin(), m_roots.end(), press->event) == m_roots.end())
        return false;
    // Drops the lock and mouse button bits: Control with NumLock on Mod2 arrives as 0x14, and 0x14
    // & 0x0D gives 0x04, the mask stored for Control alone.
    const std::uint16_t modifiers = press->state & HotKeyModifierBits;
    for (const Grab &grab : m_grabs) {
        if (grab.keycode == press->detail && grab.modifiers == modifiers) {
            if (OnHotKey)
                OnHotKey(grab.combination);
            // Ends at the first match, so two ids sharing a combination give one call.
            return true;
        }
    }
    return false;
}

std::vector<std::uint8_t> XcbHotkeys::KeycodesOf(std::uint32_t keysym) const
{
    const std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
        xcb_key_symbols_alloc(m_connection), &xcb_key_symbols_free);
    std::vector<std::uint8_t> keycodes;
    if (!symbols)
        return keycodes;
    const std::unique_ptr<xcb_keycode_t, decltype(&std::free)> found(
        xcb_key_symbols_get_keycode(symbols.get(), keysym), &std::free);
    // The list ends with XCB_NO_SYMBOL; a null list means no key has the keysym and gives an empty
    // result.
    for (const xcb_keycode_t *k = found.get(); k && *k != XCB_NO_SYMBOL; ++k)
        keycodes.push_back(*k);
    return keycodes;
}

std::uint16_t XcbHotkeys::NumLockMask() const
{
    const std::vector<std::uint8_t> numLock = KeycodesOf(NumLockKeysym);
    const std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> reply(
        xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr), &std::free);
    if (!reply || numLock.empty())
        return XCB_MOD_MASK_2;
    const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int perModifier = reply->keycodes_per_modifier;
    // The reply holds eight rows of perModifier keycodes, and row n belongs to modifier bit 1 <<
    // n. With four per row, a match at index 17 is in row 4 and gives 0x10, which is Mod2.
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t k = keycodes[modifier * perModifier + i];
            // Zero fills the unused slots of a row.
            if (k != 0 && std::find(numLock.begin(), numLock.end(), k) != numLock.end())
                return static_cast<std::uint16_t>(1u << modifier);
        }
    }
    return XCB_MOD_MASK_2;
}

std::vector<std::uint16_t> XcbHotkeys::LockVariants(std::uint16_t modifiers) const
{
    const std::uint16_t numLock = NumLockMask();
    // X matches a grab's modifiers exactly, hence one mask per lock state. Control (0x04) with
    // NumLock on 0x10 gives 0x04, 0x14, 0x06 and 0x16.
    return {modifiers, static_cast<std::uint16_t>(modifiers | numLock),
            static_cast<std::uint16_t>(modifiers | XCB_MOD_MASK_LOCK),
            static_cast<std::uint16_t>(modifiers | numLock | XCB_MOD_MASK_LOCK)};
}

bool XcbHotkeys::GrabAllVariants(std::uint8_t keycode, std::uint16_t modifiers)
{
    // All requests go out before the first check waits for the server, which spares a round trip
    // for each grab.
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint32_t root : m_roots) {
        for (std::uint16_t variant : LockVariants(modifiers))
            cookies.push_back(xcb_grab_key_checked(m_connection, 1, root, variant, keycode, XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC));
    }
    bool refused = false;
    for (xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            refused = true;
            std::free(error);
        }
    }
    if (refused) {
        // Also drops the variants that succeeded; ungrabbing one this client does not hold has no
        // effect. RegisterHotKey calls this method only for combinations not in m_grabs, so no
        // other registration loses its grab here.
        UngrabAllVariants(keycode, modifiers);
        xcb_flush(m_connection);
    }
    return !refused;
}

void XcbHotkeys::UngrabAllVariants(std::uint8_t keycode, std::uint16_t modifiers)
{
    for (std::uint32_t root : m_roots) {
        for (std::uint16_t variant : LockVariants(modifiers))
            xcb_ungrab_key(m_connection, keycode, root, variant);
    }
}
