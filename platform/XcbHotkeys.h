#pragma once

#include "settings/HotkeyService.h"

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <vector>

struct xcb_connection_t;

// Global hotkeys on X11: passive key grabs on the root window, one for each
// state of NumLock and CapsLock, so that the hotkey works whatever they are.
// Every registration is refused on other platforms (Wayland, offscreen).
class XcbHotkeys final : public HotkeyService, public QAbstractNativeEventFilter {
public:
    // Uses the application's X connection; the application must exist.
    XcbHotkeys();
    ~XcbHotkeys() override;

    XcbHotkeys(const XcbHotkeys &) = delete;
    XcbHotkeys &operator=(const XcbHotkeys &) = delete;

    // Refused when another X client holds any variant of the combination;
    // the variants already grabbed are then released. Key code 0 (no hotkey
    // set) grabs nothing and is accepted.
    bool IsAvailable() const override { return m_connection != nullptr; }
    bool RegisterHotKey(int id, HotKeyCombination combination) override;
    void UnregisterHotKey(int id) override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    struct Grab {
        int id;
        HotKeyCombination combination;
        std::uint8_t keycode;
        std::uint16_t modifiers; // X modifier mask
    };

    std::vector<std::uint8_t> KeycodesOf(std::uint32_t keysym) const;
    std::uint16_t NumLockMask() const;
    // Grabs keycode with modifiers in every lock variant; false when refused.
    bool GrabAllVariants(std::uint8_t keycode, std::uint16_t modifiers);
    void UngrabAllVariants(std::uint8_t keycode, std::uint16_t modifiers);
    std::vector<std::uint16_t> LockVariants(std::uint16_t modifiers) const;

    xcb_connection_t *m_connection = nullptr;
    std::vector<std::uint32_t> m_roots;
    std::vector<Grab> m_grabs;
};
