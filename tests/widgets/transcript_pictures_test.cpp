// Received pictures under their lines in the transcript: which files give a
// thumbnail and how big, where it goes, that it is drawn by the transcript's
// own layout, and that a click opens the file.
#include "app/TranscriptLayout.h"
#include "app/TranscriptPictures.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

namespace {

// Tests how pictures received as files show up in the transcript. Write puts encoded or altered
// bytes into a temporary folder that the tests share. One data-driven test passes the path
// straight to TranscriptPictures::Thumbnail; the other two build a QTextEdit with a
// TranscriptLayout and call ShowUnderLastLine. There the picture arrives later, announced by the
// decoded signal, so the event loop has to run before the document's blocks are read.
QByteArray Encoded(const QSize &size, const char *format)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

// A PNG whose header claims width × height: a small file that would take
// gigabytes to decode.
QByteArray ClaimedPng(quint32 width, quint32 height)
{
    // A real PNG gives a valid signature and chunk layout; the pixel data still belongs to 8 × 8.
    QByteArray png = Encoded({8, 8}, "PNG");
    // PNG numbers are stored most significant byte first: 30000 is 0x7530, written as 00 00 75 30.
    const auto putBigEndian = [&png](int at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = static_cast<char>(value >> (24 - 8 * i));
    };
    putBigEndian(16, width);
    putBigEndian(20, height);
    quint32 crc = 0xFFFFFFFF;
    // The header checksum covers the chunk type and its 13 data bytes, 17 in all from offset 12,
    // so both sizes must be in place first. With a stale checksum the file could be refused as
    // damaged and the pixel limit would go untested.
    for (const char byte : png.mid(12, 17)) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // CRC-32 is stored inverted, right after the header data: 16 + 13 = 29.
    putBigEndian(29, ~crc);
    return png;
}

} // namespace

class TranscriptPicturesTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { QVERIFY(m_folder.isValid()); }
    void onlyPicturesWithinTheLimitsGiveAThumbnail_data();
    void onlyPicturesWithinTheLimitsGiveAThumbnail();
    void theThumbnailGoesUnderItsLineAndAClickOpensTheFile();
    void onlyTheNewestPicturesStay();

private:
    // A negative size leaves the file as long as bytes; otherwise it is resized to size, which
    // pads or cuts it.
    QString Write(const QString &name, const QByteArray &bytes, qint64 size = -1);

    QTemporaryDir m_folder;
};

QString TranscriptPicturesTest::Write(const QString &name, const QByteArray &bytes, qint64 size)
{
    const QString path = m_folder.filePath(name);
    QFile file(path);
    // QVERIFY leaves with a bare return, which a function returning a QString can't do, so a
    // failed write ends the run.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || (size >= 0 && !file.resize(size)))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TranscriptPicturesTest::onlyPicturesWithinTheLimitsGiveAThumbnail_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("size");
    // An empty size stands for no thumbnail.
    QTest::addColumn<QSize>("shown");
    const QByteArray png = Encoded({400, 300}, "PNG");
    QTest::newRow("a PNG, scaled down") << QStringLiteral("a.png") << png << qint64{-1} << QSize(200, 150);
    // Height decides here: 300 is halved to 150, so the width goes from 90 to 45.
    QTest::newRow("a tall JPEG, aspect kept") << QStringLiteral("b.jpg") << Encoded({90, 300}, "JPEG") << qint64{-1} << QSize(45, 150);
    // Qt writes no GIF: the smallest one there is, a pixel.
    const QByteArray gif = QByteArray::fromHex("47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b");
    QTest::newRow("a small GIF, as it is") << QStringLiteral("c.gif") << gif << qint64{-1} << QSize(1, 1);
    // The content decides the format, not the suffix.
    QTest::newRow("a PNG named otherwise") << QStringLiteral("picture.txt") << png << qint64{-1} << QSize(200, 150);
    QTest::newRow("another format") << QStringLiteral("d.bmp") << Encoded({20, 10}, "BMP") << qint64{-1} << QSize();
    // The first half still holds the header with its size, so it is the decoding that has to fail.
    QTest::newRow("damaged") << QStringLiteral("e.png") << png.left(png.size() / 2) << qint64{-1} << QSize();
    QTest::newRow("no picture at all") << QStringLiteral("f.png") << QByteArray("<b>not a picture</b>") << qint64{-1} << QSize();
    // The same PNG as in the first row, padded to one byte over the limit, so its length alone can
    // rule it out.
    QTest::newRow("over the file size") << QStringLiteral("g.png") << png << qint64{TranscriptPictures::MaxFileBytes + 1} << QSize();
    QTest::newRow("too many pixels to decode") << QStringLiteral("h.png") << ClaimedPng(30000, 30000) << qint64{-1} << QSize();
}

void TranscriptPicturesTest::onlyPicturesWithinTheLimitsGiveAThumbnail()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, size);
    QFETCH(QSize, shown);
    const QImage thumbnail = TranscriptPictures::Thumbnail(Write(name, bytes, size));
    QCOMPARE(thumbnail.isNull(), shown.isEmpty());
    if (!shown.isEmpty())
        QCOMPARE(thumbnail.size(), shown);
}

void TranscriptPicturesTest::theThumbnailGoesUnderItsLineAndAClickOpensTheFile()
{
    QTextEdit content;
    content.resize(500, 400);
    content.setReadOnly(true);
    QTextDocument *document = content.document();
    // The document takes ownership of the layout. The lambda reads the viewport's height when
    // called, so a later resize is seen.
    document->setDocumentLayout(new TranscriptLayout(document, [&content] { return content.viewport()->height(); }));
    QList<QUrl> opened;
    TranscriptPictures pictures(content, [&opened](const QUrl &url) { opened.append(url); });
    QSignalSpy decoded(&pictures, &TranscriptPictures::decoded);

    const QString name = QStringLiteral("<b>粗<i>.png");
    const QString path = Write(name, Encoded({400, 300}, "PNG"));
    QTextCursor end(document);
    end.insertText(QStringLiteral("***已收到 PC1 发送的文件“") + name + QStringLiteral("”"));
    end.insertBlock();
    // The cursor stands in the empty last block, so the last line is the block before it.
    pictures.ShowUnderLastLine(path);
    // A line that comes while the picture is decoded stays below it.
    end.insertText(QStringLiteral("later"));
    end.insertBlock();
    QVERIFY(decoded.wait());
    QCOMPARE(decoded[0][1].toBool(), true);

    // The picture has a block of its own between the two lines, although "later" was inserted
    // before decoding ended.
    const QTextBlock picture = document->firstBlock().next();
    QVERIFY(picture.begin().fragment().charFormat().isImageFormat());
    const QTextImageFormat format = picture.begin().fragment().charFormat().toImageFormat();
    // The resource name must not carry the sender's file name.
    QVERIFY(!format.name().contains(name));
    QCOMPARE(document->resource(QTextDocument::ImageResource, QUrl(format.name())).value<QImage>().size(), QSize(200, 150));
    QCOMPARE(picture.next().text(), QStringLiteral("later"));
    // The name stays text: no markup read it.
    QVERIFY(document->firstBlock().text().contains(name));
    QVERIFY(!document->firstBlock().begin().fragment().charFormat().font().bold());

    content.show();
    QVERIFY(QTest::qWaitForWindowExposed(&content));
    const QRectF shown = document->documentLayout()->blockBoundingRect(picture);
    QVERIFY2(shown.height() >= 150, qPrintable(QString::number(shown.height())));
    const QPoint scroll(content.horizontalScrollBar()->value(), content.verticalScrollBar()->value());
    // blockBoundingRect is in document coordinates and the click in viewport ones, hence the
    // scroll offset. (100, 75) is the middle of a 200 × 150 thumbnail; 200 further right lies past
    // its edge.
    const QPoint onPicture = shown.topLeft().toPoint() - scroll + QPoint(100, 75);
    QTest::mouseClick(content.viewport(), Qt::LeftButton, {}, onPicture);
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(path)});
    // Beside the picture is no picture.
    QTest::mouseClick(content.viewport(), Qt::LeftButton, {}, onPicture + QPoint(200, 0));
    QCOMPARE(opened.size(), 1);
}

void TranscriptPicturesTest::onlyTheNewestPicturesStay()
{
    QTextEdit content;
    QTextDocument *document = content.document();
    document->setDocumentLayout(new TranscriptLayout(document, [&content] { return content.viewport()->height(); }));
    TranscriptPictures pictures(content, [](const QUrl &) {});
    QSignalSpy decoded(&pictures, &TranscriptPictures::decoded);
    const QString path = Write(QStringLiteral("small.png"), Encoded({8, 8}, "PNG"));
    // The name of the picture a block shows; empty for none.
    const auto imageOf = [](const QTextBlock &block) {
        // An empty block, such as the last one, has no fragment to read.
        const QTextBlock::iterator first = block.begin();
        const QTextCharFormat format = first.atEnd() ? QTextCharFormat() : first.fragment().charFormat();
        return format.isImageFormat() ? format.toImageFormat().name() : QString();
    };
    QTextCursor end(document);
    // One picture more than is kept, so exactly the first has to go. The same file is shown each
    // time, so counting by file would drop nothing.
    const int count = static_cast<int>(TranscriptPictures::KeptPictures) + 1;
    QString first;
    for (int i = 0; i < count; ++i) {
        end.insertText(QStringLiteral("line %1").arg(i));
        end.insertBlock();
        pictures.ShowUnderLastLine(path);
        QTRY_COMPARE(decoded.size(), i + 1);
        // The name must be taken now, since this picture is gone by the end of the loop.
        if (i == 0)
            first = imageOf(document->firstBlock().next());
    }
    QCOMPARE(document->firstBlock().text(), QStringLiteral("line 0"));
    // The dropped picture's block goes with it: no empty line stays between the two texts.
    QCOMPARE(document->firstBlock().next().text(), QStringLiteral("line 1"));
    QVERIFY(!imageOf(document->firstBlock().next().next()).isEmpty());
    int shown = 0;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next())
        shown += imageOf(block).isEmpty() ? 0 : 1;
    QCOMPARE(shown, count - 1);
    // The image itself must leave the document's resources too, or its memory would stay in use.
    QVERIFY(document->resource(QTextDocument::ImageResource, QUrl(first)).value<QImage>().isNull());
}

QTEST_MAIN(TranscriptPicturesTest)
#include "transcript_pictures_test.moc"
