/*
 * Asks TranscriptColours for colours and compares what it shows. An object remembers the colours
 * it has met, so every test starts with a new one and fills it through ShowManyColours; from then
 * on new colours are rounded.
 */
#include "app/TranscriptColours.h"

#include <QTest>

namespace {

// Fills colours with MaxExactColours distinct colours, none of them pure.
void ShowManyColours(TranscriptColours &colours)
{
    // Counting up from 0x010203 gives a different colour at each step, so every call uses up one
    // exact place.
    for (std::size_t i = 0; i < MaxExactColours; ++i)
        QCOMPARE(colours.Shown(QColor::fromRgb(QRgb(0x010203 + i))), QColor::fromRgb(QRgb(0x010203 + i)));
}

} // namespace

class TranscriptColoursTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsColoursExactlyUpToTheLimit();
    void roundsNewColoursBeyondIt_data();
    void roundsNewColoursBeyondIt();
};

void TranscriptColoursTest::showsColoursExactlyUpToTheLimit()
{
    TranscriptColours colours;
    ShowManyColours(colours);
    // Those already shown stay exact.
    QCOMPARE(colours.Shown(QColor::fromRgb(0x010203)), QColor::fromRgb(0x010203));
}

void TranscriptColoursTest::roundsNewColoursBeyondIt_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QColor>("shown");
    // Each channel goes to the nearest multiple of 17: 13 to 17, 200 to 204, 250 to 255. As 0 and
    // 255 are multiples themselves, pure colours stay as they are.
    QTest::newRow("any colour") << QColor(13, 200, 250) << QColor(17, 204, 255);
    QTest::newRow("grey") << QColor(128, 128, 128) << QColor(136, 136, 136);
    QTest::newRow("pure red") << QColor(255, 0, 0) << QColor(255, 0, 0);
    QTest::newRow("white") << QColor(255, 255, 255) << QColor(255, 255, 255);
}

void TranscriptColoursTest::roundsNewColoursBeyondIt()
{
    QFETCH(QColor, colour);
    QFETCH(QColor, shown);
    TranscriptColours colours;
    ShowManyColours(colours);
    QCOMPARE(colours.Shown(colour), shown);
}

// QColor needs no application object.
QTEST_APPLESS_MAIN(TranscriptColoursTest)
#include "transcript_colours_test.moc"
