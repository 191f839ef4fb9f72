#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QTextCursor>
#include <QTextObjectInterface>
#include <QUrl>

#include <deque>
#include <functional>

class QTextEdit;

// Received pictures shown small under their lines in the transcript. Only
// PNG, JPEG and GIF as their content says, up to a file size, decoded away
// from the window's thread within a memory limit and read scaled; the
// picture goes in as an image resource of the document, never as markup, so
// no received name reaches a rich-text reader. A click on it opens the file
// with the desktop's viewer.
class TranscriptPictures final : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    static constexpr qint64 MaxFileBytes = 20'000'000;
    static constexpr QSize MaxShownSize{200, 150};
    // The newest pictures kept in the transcript; older ones leave it, so
    // that a long run's memory stays bounded (about 120 KB a picture).
    static constexpr std::size_t KeptPictures = 100;
    using Opener = std::function<void(const QUrl &)>;

    // Draws the transcript's pictures from now on; open gets the clicked
    // picture's file (the desktop's viewer when empty).
    explicit TranscriptPictures(QTextEdit &content, Opener open = {});

    // The picture at path, at most MaxShownSize with its aspect kept; null
    // when the file is no picture of ours, too big, damaged or too large to
    // decode. Reads the disk: not for the window's thread.
    static QImage Thumbnail(const QString &path);
    // Shows the picture at path under the transcript's last line once it is
    // decoded; nothing when Thumbnail gives none.
    void ShowUnderLastLine(const QString &path);

    QSizeF intrinsicSize(QTextDocument *document, int position, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int position,
                    const QTextFormat &format) override;

Q_SIGNALS:
    // A picture's decoding is over, shown or not.
    void decoded(const QString &path, bool shown);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Shown {
        QString name; // its resource
        QTextCursor at; // before it
    };
    void Insert(QTextCursor line, const QString &path, const QImage &thumbnail);
    // Takes the picture out of the transcript, when still there, and frees it.
    void Forget(const Shown &picture);
    // The file of the picture under the viewport's point; empty for none.
    QString PictureAt(const QPoint &point) const;

    QTextEdit &m_content;
    Opener m_open;
    int m_shown = 0;
    std::deque<Shown> m_kept;
};
