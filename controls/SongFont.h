#pragma once

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

// "宋体" where it is installed, otherwise a CJK family that Linux systems
// carry: without one, Chinese text shows as boxes. Only families that are
// installed are named: each missing one costs a search through fontconfig
// for every font made from it.
inline QFont SongFont()
{
    static const QStringList families = [] {
        // The list, unlike hasFamily(), does not ask fontconfig for aliases.
        const QStringList known = QFontDatabase::families();
        QStringList installed;
        for (const QString &family : {QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Zen Hei")}) {
            if (known.contains(family, Qt::CaseInsensitive))
                installed.append(family);
        }
        return installed;
    }();
    QFont font;
    if (!families.isEmpty())
        font.setFamilies(families);
    return font;
}
