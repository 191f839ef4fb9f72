#include "settings/GlobalHotKey.h"

GlobalHotKey::GlobalHotKey(HotkeyService &service, DesktopSettings &settings)
    : m_service(service)
    , m_settings(settings)
{
}

bool GlobalHotKey::RegisterStored()
{
    return Register(m_settings.HotKey());
}

GlobalHotKey::PageResult GlobalHotKey::ApplyShortcut(std::uint16_t shortcut)
{
    m_service.UnregisterHotKey(HotKeyId);
    if (shortcut == 0) {
        m_settings.SetHotKey(0);
        return PageResult::Cleared;
    }
    return Register(shortcut) ? PageResult::Registered : PageResult::Refused;
}

void GlobalHotKey::Unregister()
{
    m_service.UnregisterHotKey(HotKeyId);
}

bool GlobalHotKey::Matches(HotKeyCombination pressed) const
{
    return pressed == m_settings.HotKeyRegistered();
}

bool GlobalHotKey::IsAvailable() const
{
    return m_service.IsAvailable();
}

bool GlobalHotKey::Register(std::uint16_t shortcut)
{
    const HotKeyCombination combination = ShortCutToHotKey(shortcut);
    m_settings.SetHotKeyRegistered(combination);
    return m_service.RegisterHotKey(HotKeyId, combination);
}
