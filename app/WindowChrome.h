#pragma once

#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QString>

class QMouseEvent;
class QPainter;
class QWidget;

// The main window's own frame. The window gets no frame from the platform;
// this paints the title strip, the logo, the minimise and close glyphs, the
// coloured frame, the outline and the title, and makes the strip, the glyphs
// and the borders behave like a platform caption and frame. Mouse and resize
// events reach it through an event filter on the window; the painting needs
// the window to call PaintTitleBar at the end of its paintEvent.
class WindowChrome final : public QObject {
    Q_OBJECT
public:
    // lastGoodRect is the window's LastGoodRect: every sizing step updates it.
    WindowChrome(QWidget *window, QRect &lastGoodRect);

    void setGlyphs(const QPixmap &logo, const QPixmap &minimise, const QPixmap &close);
    // The folder holding Img/Title.bmp: the program's data folder unless a
    // test points elsewhere.
    void setProgramFolder(const QString &folder);

    // Paints the look over the whole window; reads the title picture anew.
    void PaintTitleBar();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Drag { None, TitlePressed, Moving, Sizing };

    bool mousePressed(const QMouseEvent &event);
    bool mouseMoved(const QMouseEvent &event);
    bool mouseDoubleClicked(const QMouseEvent &event);
    void resized();
    void paintTitleStrip(QPainter &painter) const;
    void paintTitleText(QPainter &painter) const;
    bool canBeSized() const;
    void showSizingCursor(QPoint point);
    void sizeByMouse(QPoint delta);

    QWidget *m_window;
    QRect &m_lastGoodRect;
    QString m_programFolder;
    QPixmap m_logo;
    QPixmap m_minimise;
    QPixmap m_close;
    // A drag that the window carries out itself because the platform
    // refused to move or size it.
    Drag m_drag = Drag::None;
    Qt::Edges m_dragEdges;
    QPoint m_pressGlobal;
    QRect m_pressGeometry;
};
