#include "app/ColourValue.h"

#include "controls/MsgDlg.h"

#include <QColorDialog>
#include <QWidget>

#include <array>

namespace {

constexpr std::uint32_t NoColour = 0x1FFFFFFF;
constexpr std::uint32_t DefaultColour = 0x20000000;
constexpr std::uint32_t SystemColourFlag = 0x80000000;

struct PaletteEntry {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

// The desktop's colours standing in for the classic system colour numbers
// 0 to 30 (scroll bar, desktop, active caption, ... menu bar).
constexpr std::array<PaletteEntry, 31> SystemColours{{
    {QPalette::Active, QPalette::Button},           // 0 scroll bar
    {QPalette::Active, QPalette::Dark},             // 1 desktop
    {QPalette::Active, QPalette::Highlight},        // 2 active caption
    {QPalette::Inactive, QPalette::Highlight},      // 3 inactive caption
    {QPalette::Active, QPalette::Window},           // 4 menu
    {QPalette::Active, QPalette::Base},             // 5 window
    {QPalette::Active, QPalette::Shadow},           // 6 window frame
    {QPalette::Active, QPalette::WindowText},       // 7 menu text
    {QPalette::Active, QPalette::Text},             // 8 window text
    {QPalette::Active, QPalette::HighlightedText},  // 9 caption text
    {QPalette::Active, QPalette::Window},           // 10 active border
    {QPalette::Inactive, QPalette::Window},         // 11 inactive border
    {QPalette::Active, QPalette::Mid},              // 12 application workspace
    {QPalette::Active, QPalette::Highlight},        // 13 highlight
    {QPalette::Active, QPalette::HighlightedText},  // 14 highlighted text
    {QPalette::Active, QPalette::Button},           // 15 button face
    {QPalette::Active, QPalette::Mid},              // 16 button shadow
    {QPalette::Disabled, QPalette::Text},           // 17 grey text
    {QPalette::Active, QPalette::ButtonText},       // 18 button text
    {QPalette::Inactive, QPalette::HighlightedText}, // 19 inactive caption text
    {QPalette::Active, QPalette::Light},            // 20 button highlight
    {QPalette::Active, QPalette::Shadow},           // 21 3-D dark shadow
    {QPalette::Active, QPalette::Midlight},         // 22 3-D light
    {QPalette::Active, QPalette::ToolTipText},      // 23 tooltip text
    {QPalette::Active, QPalette::ToolTipBase},      // 24 tooltip background
    {QPalette::Active, QPalette::Window},           // 25 (unassigned)
    {QPalette::Active, QPalette::Link},             // 26 hot-tracked item
    {QPalette::Active, QPalette::Highlight},        // 27 active caption gradient
    {QPalette::Inactive, QPalette::Highlight},      // 28 inactive caption gradient
    {QPalette::Active, QPalette::Highlight},        // 29 menu highlight
    {QPalette::Active, QPalette::Window},           // 30 menu bar
}};

} // namespace

QColor ColourFromValue(std::int32_t value, const QPalette &palette)
{
    const auto bits = static_cast<std::uint32_t>(value);
    if (bits == NoColour || bits == DefaultColour)
        return palette.color(QPalette::Text);
    if (bits & SystemColourFlag) {
        const std::uint32_t number = bits & 0xFF;
        if (number >= SystemColours.size())
            return palette.color(QPalette::Text);
        return palette.color(SystemColours[number].group, SystemColours[number].role);
    }
    return QColor(static_cast<int>(bits & 0xFF), static_cast<int>((bits >> 8) & 0xFF),
                  static_cast<int>((bits >> 16) & 0xFF));
}

QColor PlainColour(std::int32_t value)
{
    return ColourFromValue(value, QPalette());
}

std::int32_t ValueFromColour(const QColor &colour)
{
    return colour.red() | (colour.green() << 8) | (colour.blue() << 16);
}


std::int32_t ChooseColourValue(QWidget &owner, std::int32_t value)
{
    QColorDialog dialog(ColourFromValue(value, owner.palette()), &owner);
    dialog.setObjectName(QStringLiteral("ColorDlg"));
    // The program's own dialog always shows the custom colours.
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    KeepAboveBoxOwner(dialog);
    return dialog.exec() == QDialog::Accepted ? ValueFromColour(dialog.selectedColor()) : value;
}
