/*
 * Makes received text fit to show, going through it by whole code points, so that a character
 * stored as two UTF-16 units is replaced, kept or cut as one.
 */
#include "app/PeerNames.h"

#include <QTextDocument>

namespace {

bool ShowsAsItself(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

} // namespace

QString VisibleText(const std::string &received)
{
    QString shown;
    for (const uint c : QString::fromStdString(received).toUcs4()) {
        if (ShowsAsItself(c))
            shown += QChar::fromUcs4(c);
        else
            shown += InvisibleMark;
    }
    return shown;
}

QString Shortened(const QString &text, qsizetype maxChars)
{
    const QList<uint> characters = text.toUcs4();
    if (characters.size() <= maxChars)
        return text;
    QString kept;
    // Stops one short to leave room for the "…": with maxChars 5, seven characters become the
    // first four and the mark, while five return unchanged above.
    for (qsizetype i = 0; i + 1 < maxChars; ++i)
        kept += QChar::fromUcs4(characters[i]);
    return kept + QStringLiteral("…");
}

QString PlainTip(const QString &text)
{
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}
