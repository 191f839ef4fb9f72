#pragma once

#include <QFont>
#include <QStringList>

// "宋体" where it is installed, otherwise a CJK family that Linux systems
// carry: without one, Chinese text shows as boxes.
inline QFont SongFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Zen Hei")});
    return font;
}
