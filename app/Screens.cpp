/*
 * Turns Qt's screens and rectangles into the plain types of the window settings; without a primary
 * screen the size is a default one.
 */
#include "app/Screens.h"

#include <QGuiApplication>
#include <QScreen>

ScreenSize PrimaryScreenSize()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? ScreenSize{screen->size().width(), screen->size().height()} : ScreenSize{};
}

std::vector<WindowPlacement> AvailableScreenAreas()
{
    std::vector<WindowPlacement> areas;
    // The available area leaves out what the desktop reserves, such as panels.
    for (const QScreen *screen : QGuiApplication::screens())
        areas.push_back(PlacementOf(screen->availableGeometry()));
    return areas;
}

WindowPlacement PlacementOf(const QRect &bounds)
{
    return {bounds.x(), bounds.y(), bounds.width(), bounds.height()};
}
