/*
 * Builds the small widgets, pictures and menu entries of the main window, each with an object name
 * and its colours or size. The makers build on one another: strips and titles are coloured by
 * Paint, and the picture panel is filled by MakePicture. Widgets made here belong to the parent
 * passed in.
 */
#include "app/MainWindowLook.h"

#include "app/ColourValue.h"
#include "controls/ProgramPicture.h"
#include "controls/SongFont.h"

#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QWidget>

namespace {

constexpr int TitleHeight = 16;

} // namespace

void Paint(QWidget *widget, QPalette::ColorRole role, std::int32_t colour)
{
    QPalette palette = widget->palette();
    // Colour values are 0x00BBGGRR: FrameColour, 9744061, is 0x94AEBD, so red 189, green 174 and
    // blue 148.
    palette.setColor(role, PlainColour(colour));
    widget->setPalette(palette);
    // A plain child widget does not fill its own background, so without this the Window colour
    // would not show. Text roles have no need of it.
    if (role == QPalette::Window)
        widget->setAutoFillBackground(true);
}

QWidget *MakePanel(QWidget *parent, const QString &name)
{
    auto *panel = new QWidget(parent);
    panel->setObjectName(name);
    return panel;
}

QWidget *MakeStrip(QWidget *parent, const QString &name)
{
    QWidget *strip = MakePanel(parent, name);
    Paint(strip, QPalette::Window, FrameColour);
    return strip;
}

QLabel *MakeTitle(QWidget *parent, const QString &name, const QString &caption)
{
    auto *title = new QLabel(caption, parent);
    title->setObjectName(name);
    title->setFixedHeight(TitleHeight);
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Paint(title, QPalette::Window, FrameColour);
    // Paint starts from the widget's present palette, so this second call keeps the background set
    // by the first.
    Paint(title, QPalette::WindowText, 0);
    return title;
}

QPixmap WithTransparentCorner(QPixmap picture)
{
    const QColor corner = picture.toImage().pixelColor(0, picture.height() - 1);
    // The mask takes out each pixel of exactly this colour, inside the picture as well as at its
    // edge.
    picture.setMask(picture.createMaskFromColor(corner, Qt::MaskInColor));
    return picture;
}

QLabel *MakePicture(QWidget *parent, const QString &name, const QPixmap &picture)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setPixmap(picture);
    // The label keeps this size whatever the picture's own, and the picture is not scaled to fit.
    label->setFixedSize(16, 16);
    return label;
}

QWidget *MakePicturePanel(QWidget *parent)
{
    QWidget *pictures = MakePanel(parent, QStringLiteral("Panel_Img"));
    pictures->setFixedHeight(41);
    MakePicture(pictures, QStringLiteral("Img_null"), LoadPicture(QStringLiteral("Img/Null.png")));
    MakePicture(pictures, QStringLiteral("Image_Min"), LoadPicture(QStringLiteral("Img/Min.png")))
        ->setToolTip(QStringLiteral("最小化"));
    MakePicture(pictures, QStringLiteral("Image_close"), LoadPicture(QStringLiteral("Img/Close.png")))
        ->setToolTip(QStringLiteral("关闭"));
    MakePicture(pictures, QStringLiteral("Image_logo"),
                WithTransparentCorner(LoadPicture(QStringLiteral("Img/Logo.png"))));
    pictures->hide();
    return pictures;
}

QFont WindowFont()
{
    QFont font = SongFont();
    // In pixels, not points, so the size does not follow the screen's DPI setting.
    font.setPixelSize(13);
    return font;
}

QAction *AddEntry(QMenu *menu, const QString &name, const QString &caption)
{
    QAction *entry = menu->addAction(caption);
    entry->setObjectName(name);
    return entry;
}
