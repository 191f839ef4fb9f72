/*
 * Passes shortcuts to the platform's hotkey service and keeps the settings in step. RegisterStored
 * and ApplyShortcut both end in Register, which converts the shortcut and records the combination
 * that Matches later compares with a key press.
 */
#include "settings/GlobalHotKey.h"

#include "settings/TextForms.h"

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
    // Releases the old combination first, so it is gone even when the new one is refused.
    m_service.UnregisterHotKey(HotKeyId);
    if (shortcut == 0) {
        m_settings.SetHotKey(0);
        return PageResult::Cleared;
    }
    // HotKey itself is not changed on this path; only the registered combination is recorded.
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

std::string GlobalHotKey::RefusedNotice() const
{
    const std::string heading = "快捷键注册失败";
    const std::string key = FormatShortcut(m_settings.HotKey());
    // Without global hotkeys another key would not help, so this text points to the tray icon
    // instead.
    if (!m_service.IsAvailable())
        return heading + "：这个桌面不让程序使用全局快捷键" + (key.empty() ? "" : "（" + key + "）")
            + "。\n请用通知区域的图标打开程序的窗口。";
    const std::string where = "请在“选项”→“设置...”→“热键设置”中";
    if (key.empty())
        return heading + "：没有设定快捷键。\n" + where + "设定一个。";
    return heading + "：" + key + " 已被其他程序占用，程序现在没有快捷键。\n" + where + "换一个快捷键。";
}
