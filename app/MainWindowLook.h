#pragma once

#include <QPalette>
#include <QString>

#include <cstdint>

class QAction;
class QFont;
class QLabel;
class QMenu;
class QPixmap;
class QWidget;

// The main window's look: its colours, sizes and the small pieces its
// panels are made of.

// Colour values (0x00BBGGRR).
inline constexpr std::int32_t FrameColour = 9744061;
inline constexpr std::int32_t InputPanelColour = 10066380;
inline constexpr std::int32_t EditColour = 15200247;
inline constexpr std::int32_t TranscriptColour = 15723503;
inline constexpr std::int32_t CurrentGroupColour = 6983332;

void Paint(QWidget *widget, QPalette::ColorRole role, std::int32_t colour);
QWidget *MakePanel(QWidget *parent, const QString &name);
// A panel in the frame's colour.
QWidget *MakeStrip(QWidget *parent, const QString &name);
QLabel *MakeTitle(QWidget *parent, const QString &name, const QString &caption);
// The colour of the lower-left pixel is left out when the picture is drawn.
QPixmap WithTransparentCorner(QPixmap picture);
QLabel *MakePicture(QWidget *parent, const QString &name, const QPixmap &picture);
// Panel_Img: hidden, it only holds the pictures of the tray's blank icon and
// of the painted title (Img_null, Image_Min, Image_close, Image_logo).
QWidget *MakePicturePanel(QWidget *parent);
QFont WindowFont();
QAction *AddEntry(QMenu *menu, const QString &name, const QString &caption);
