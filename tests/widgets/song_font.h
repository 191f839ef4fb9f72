#pragma once

#include <QFont>
#include <QFontInfo>

// Whether text in font shows in 宋体 or, where it is missing, the CJK family
// that stands in for it.
inline bool ShowsInSongFont(const QFont &font)
{
    const QString family = QFontInfo(font).family();
    return family == QStringLiteral("SimSun") || family == QStringLiteral("WenQuanYi Zen Hei");
}
