/*
 * Decodes a thumbnail off the window's thread, inserts it as an image object at the start of a new
 * block and draws it from a document resource. The image format ties the steps together: it
 * carries the resource name for drawing, the size for layout and the file path for clicks. m_kept
 * holds the inserted pictures oldest first, with a cursor before each, so that Insert can have
 * Forget take the oldest out again.
 */
#include "app/TranscriptPictures.h"

#include "app/TransferParts.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QFileInfo>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

namespace {

// What a picture may take while it is decoded: a photo of some 16 million
// pixels fits; a bigger one that cannot be read scaled shows no thumbnail.
constexpr int DecodeLimitMb = 64;

// The picture's file, kept in its image format.
constexpr int PathProperty = QTextFormat::UserProperty + 1;

bool IsShownFormat(const QByteArray &format)
{
    return format == "png" || format == "jpeg" || format == "gif";
}

} // namespace

TranscriptPictures::TranscriptPictures(QTextEdit &content, Opener open)
    : QObject(&content)
    , m_content(content)
    , m_open(open ? std::move(open) : [](const QUrl &url) { QDesktopServices::openUrl(url); })
{
    // Handlers belong to the layout, so the document's layout must be in place before this object
    // is built; one set later would not know this handler.
    content.document()->documentLayout()->registerHandler(QTextFormat::ImageObject, this);
    content.viewport()->installEventFilter(this);
}

QImage TranscriptPictures::Thumbnail(const QString &path)
{
    const QFileInfo file(path);
    if (!file.isFile() || file.size() > MaxFileBytes || !IsShownFormat(QImageReader::imageFormat(path)))
        return {};
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(DecodeLimitMb);
    const QSize size = reader.size();
    if (size.isEmpty())
        return {};
    const QSize shown = size.boundedTo(MaxShownSize) == size ? size : size.scaled(MaxShownSize, Qt::KeepAspectRatio);
    // A picture of 1600 by 400 becomes 200 by 50. One of 10000 by 10 would scale to 200 by 0, so
    // each side is raised to at least 1.
    reader.setScaledSize(shown.expandedTo(QSize(1, 1)));
    return reader.read();
}

void TranscriptPictures::ShowUnderLastLine(const QString &path)
{
    QTextCursor line(m_content.document());
    line.movePosition(QTextCursor::End);
    // The transcript ends in an empty block after its last line break, so the last line is the
    // block before.
    line.movePosition(QTextCursor::PreviousBlock);
    line.movePosition(QTextCursor::EndOfBlock);
    // A QTextCursor follows edits to its document, so the picture still goes under this line when
    // others were added during decoding.
    OffThread(this, [path] { return Thumbnail(path); },
              [this, line, path](const QImage &thumbnail) { Insert(line, path, thumbnail); });
}

void TranscriptPictures::Insert(QTextCursor line, const QString &path, const QImage &thumbnail)
{
    if (!thumbnail.isNull()) {
        // A number per picture keeps resources apart even for the same file, so that freeing one
        // leaves the other.
        const QString name = QStringLiteral("mirelo-picture:%1").arg(++m_shown);
        m_content.document()->addResource(QTextDocument::ImageResource, QUrl(name), thumbnail);
        QTextImageFormat format;
        format.setName(name);
        format.setWidth(thumbnail.width());
        format.setHeight(thumbnail.height());
        format.setProperty(PathProperty, path);
        line.movePosition(QTextCursor::EndOfBlock);
        line.insertBlock();
        QTextCursor at = line;
        // Without this, inserting the picture at the same position would push the cursor behind
        // it, and Forget would look at the wrong character.
        at.setKeepPositionOnInsert(true);
        line.insertImage(format);
        m_kept.push_back({name, at});
        if (m_kept.size() > KeptPictures) {
            Forget(m_kept.front());
            m_kept.pop_front();
        }
    }
    Q_EMIT decoded(path, !thumbnail.isNull());
}

void TranscriptPictures::Forget(const Shown &picture)
{
    QTextCursor at = picture.at;
    at.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    // Its line may have left the transcript before it, and others moved in.
    if (at.charFormat().isImageFormat() && at.charFormat().toImageFormat().name() == picture.name) {
        // With the break before it, so that its line stays as it was.
        at.setPosition(picture.at.position() - 1);
        // With the picture at 50, characters 49 and 50 go: the block break and the picture.
        at.setPosition(picture.at.position() + 1, QTextCursor::KeepAnchor);
        at.removeSelectedText();
    }
    // Done even when the picture has already left the text, because removing text does not free
    // its resource.
    m_content.document()->addResource(QTextDocument::ImageResource, QUrl(picture.name), QVariant());
}

QSizeF TranscriptPictures::intrinsicSize(QTextDocument *, int, const QTextFormat &format)
{
    const QTextImageFormat image = format.toImageFormat();
    return {image.width(), image.height()};
}

void TranscriptPictures::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int,
                                    const QTextFormat &format)
{
    const QVariant picture = document->resource(QTextDocument::ImageResource, QUrl(format.toImageFormat().name()));
    painter->drawImage(rect, picture.value<QImage>());
}

bool TranscriptPictures::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *click = static_cast<QMouseEvent *>(event);
        const QString path = click->button() == Qt::LeftButton ? PictureAt(click->position().toPoint()) : QString();
        if (!path.isEmpty()) {
            m_open(QUrl::fromLocalFile(path));
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

QString TranscriptPictures::PictureAt(const QPoint &point) const
{
    const QTextBlock block = m_content.cursorForPosition(point).block();
    const QTextBlock::iterator first = block.begin();
    if (first.atEnd() || !first.fragment().charFormat().isImageFormat())
        return {};
    const QTextImageFormat image = first.fragment().charFormat().toImageFormat();
    const QPointF scrolled(m_content.horizontalScrollBar()->value(), m_content.verticalScrollBar()->value());
    // The cursor lookup gives the nearest place even for a point beside the picture, so this
    // rectangle decides. Taking off the scroll offset turns document coordinates into the
    // viewport's.
    const QRectF shown(m_content.document()->documentLayout()->blockBoundingRect(block).topLeft() - scrolled,
                       QSizeF(image.width(), image.height()));
    return shown.contains(point) ? image.property(PathProperty).toString() : QString();
}
