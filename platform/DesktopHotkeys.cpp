/*
 * Chooses the hotkey backend by the Qt platform plugin in use, which is known once the
 * QGuiApplication exists.
 */
#include "platform/DesktopHotkeys.h"

#include "platform/PortalHotkeys.h"
#include "platform/XcbHotkeys.h"

#include <QGuiApplication>

std::unique_ptr<HotkeyService> MakeDesktopHotkeys()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return std::make_unique<XcbHotkeys>();
    return std::make_unique<PortalHotkeys>();
}
