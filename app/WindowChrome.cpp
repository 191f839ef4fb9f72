/*
 * Draws a frameless window's title strip and border, and turns mouse events on them into
 * minimising, closing, moving, sizing and maximising. A press picks a glyph, a border or the strip
 * and records the pointer and geometry at that moment; later moves are measured from that record,
 * and a release clears the drag. Moving and sizing are offered to the platform first, and the
 * window does them itself only when that fails. Either way of sizing passes through SizingStep
 * together with the last good rectangle, which is shared by reference with the code that made this
 * object.
 */
#include "app/WindowChrome.h"

#include "app/ChromeRules.h"
#include "controls/ProgramPicture.h"
#include "util/ProgramFolder.h"

#include <QDir>
#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <QWindow>

namespace {

// The number is the same colour with red in the low byte: 189 + 174 * 256 + 148 * 65536.
const QColor FrameColor(189, 174, 148); // 9744061
const QString TitleText = QStringLiteral("Mirelo Chat");
constexpr int FramePenWidth = 7;
constexpr int TitlePictureRows = 21;
constexpr int TitleTextTop = 5;

// Corners are compared first, because a corner also contains a left or right edge and would
// otherwise get the horizontal cursor. An empty set would fall through to the vertical one, so
// showSizingCursor checks for edges beforehand.
Qt::CursorShape SizingCursor(Qt::Edges edges)
{
    if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
        return Qt::SizeFDiagCursor;
    if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge))
        return Qt::SizeBDiagCursor;
    if (edges & (Qt::LeftEdge | Qt::RightEdge))
        return Qt::SizeHorCursor;
    return Qt::SizeVerCursor;
}

// The rectangle whose outline runs through the window's outermost pixel ring.
QRectF OuterRing(const QWidget &window)
{
    // The half pixel centres the pen on a pixel: at width 200 the line runs from 0.5 to 199.5, so
    // a pen of 1 fills columns 0 and 199. The pen of 7 reaches 3.5 to each side, which leaves 4
    // columns visible inside the window.
    return QRectF(0.5, 0.5, window.width() - 1, window.height() - 1);
}

} // namespace

// No QObject parent is set, so the window does not delete this object. The window and the
// referenced rectangle must both stay alive while it is in use.
WindowChrome::WindowChrome(QWidget *window, QRect &lastGoodRect)
    : QObject(nullptr)
    , m_window(window)
    , m_lastGoodRect(lastGoodRect)
    , m_programFolder(DataFolder())
{
    m_window->setWindowFlag(Qt::FramelessWindowHint);
    m_window->setContentsMargins(FrameWidth, TitleStripHeight, FrameWidth, FrameWidth);
    m_window->setMinimumSize(MinimumWindowExtent, MinimumWindowExtent);
    m_window->setMouseTracking(true); // sizing cursors on the borders
    m_window->installEventFilter(this);
}

void WindowChrome::setGlyphs(const QPixmap &logo, const QPixmap &minimise, const QPixmap &close)
{
    m_logo = logo;
    m_minimise = minimise;
    m_close = close;
    m_window->update();
}

void WindowChrome::setProgramFolder(const QString &folder)
{
    m_programFolder = folder;
    m_window->update();
}

// Later steps cover earlier ones: the strip hides the top of the coloured frame, and the black
// outline is drawn over both. The empty brush keeps drawRect from filling the window's contents.
void WindowChrome::PaintTitleBar()
{
    QPainter painter(m_window);
    const int width = m_window->width();

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(FrameColor, FramePenWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.drawRect(OuterRing(*m_window));

    paintTitleStrip(painter);
    painter.drawPixmap(6, 5, m_logo);
    // Both offsets count from the right edge, so these glyphs follow a resize. Clicks are matched
    // by GlyphAt, which is not given these numbers; a change here must agree with it.
    painter.drawPixmap(width - 30, 6, m_close);
    painter.drawPixmap(width - 50, 6, m_minimise);

    painter.setPen(QPen(Qt::black, 1));
    painter.drawRect(OuterRing(*m_window));

    paintTitleText(painter);
}

// Stretches the picture's leftmost column, 21 rows high, over the whole strip.
void WindowChrome::paintTitleStrip(QPainter &painter) const
{
    const QRect strip(0, 0, m_window->width(), TitleStripHeight);
    const QImage picture = ReadImage(QDir(m_programFolder).filePath(QStringLiteral("Img/Title.bmp")));
    // Without a usable picture the strip still closes the frame.
    if (picture.width() < 1 || picture.height() < TitlePictureRows)
        painter.fillRect(strip, FrameColor);
    else
        painter.drawImage(strip, picture, QRect(0, 0, 1, TitlePictureRows));
}

void WindowChrome::paintTitleText(QPainter &painter) const
{
    painter.setFont(m_window->font());
    painter.setPen(m_window->palette().color(QPalette::WindowText));
    const QFontMetrics metrics = painter.fontMetrics();
    const int left = (m_window->width() - metrics.horizontalAdvance(TitleText)) / 2;
    // drawText expects the baseline, so the ascent is added to put the top of the text at
    // TitleTextTop.
    painter.drawText(left, TitleTextTop + metrics.ascent(), TitleText);
}

// Returning true keeps the event from the window; false lets the window handle it as well.
bool WindowChrome::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        return mousePressed(static_cast<const QMouseEvent &>(*event));
    case QEvent::MouseMove:
        return mouseMoved(static_cast<const QMouseEvent &>(*event));
    case QEvent::MouseButtonRelease:
        m_drag = Drag::None;
        return false;
    case QEvent::MouseButtonDblClick:
        return mouseDoubleClicked(static_cast<const QMouseEvent &>(*event));
    case QEvent::Resize:
        resized();
        return false;
    default:
        return false;
    }
}

bool WindowChrome::mousePressed(const QMouseEvent &event)
{
    m_drag = Drag::None;
    if (event.button() != Qt::LeftButton)
        return false;
    const QPoint point = event.position().toPoint();
    // Glyphs are tested before borders and strip, so a point that matches several acts as the
    // glyph.
    switch (GlyphAt(point, m_window->rect())) {
    case TitleGlyph::Minimise:
        m_window->showMinimized();
        return true;
    case TitleGlyph::Close:
        m_window->close();
        return true;
    case TitleGlyph::None:
        break;
    }

    // Global coordinates are kept because the window itself shifts under the pointer during a
    // drag.
    m_pressGlobal = event.globalPosition().toPoint();
    m_pressGeometry = m_window->geometry();
    const Qt::Edges edges = BorderEdgesAt(point, m_window->size());
    if (edges && canBeSized()) {
        QWindow *handle = m_window->windowHandle();
        // When the platform takes over, m_drag stays None and the new sizes arrive through
        // resized().
        if (!handle || !handle->startSystemResize(edges)) {
            m_drag = Drag::Sizing;
            m_dragEdges = edges;
        }
        return true;
    }
    if (InTitleStrip(point, m_window->size())) {
        // The move starts with the first mouse move, so that a double click
        // on the strip still reaches the window.
        m_drag = Drag::TitlePressed;
        return true;
    }
    return false;
}

bool WindowChrome::mouseMoved(const QMouseEvent &event)
{
    // With the left button up, a drag whose release did not arrive here ends too.
    if (!(event.buttons() & Qt::LeftButton)) {
        m_drag = Drag::None;
        showSizingCursor(event.position().toPoint());
        return false;
    }
    const QPoint delta = event.globalPosition().toPoint() - m_pressGlobal;
    switch (m_drag) {
    case Drag::None:
        return false;
    case Drag::TitlePressed:
        if (QWindow *handle = m_window->windowHandle(); handle && handle->startSystemMove()) {
            m_drag = Drag::None;
            return true;
        }
        m_drag = Drag::Moving;
        [[fallthrough]];
    case Drag::Moving:
        // The delta counts from the press, not from the previous move: a window pressed at (100,
        // 200) with the pointer now 20 right and 5 down goes to (120, 205).
        m_window->move(m_pressGeometry.topLeft() + delta);
        return true;
    case Drag::Sizing:
        sizeByMouse(delta);
        return true;
    }
    return false;
}

bool WindowChrome::mouseDoubleClicked(const QMouseEvent &event)
{
    const QPoint point = event.position().toPoint();
    if (event.button() != Qt::LeftButton || !InTitleStrip(point, m_window->size())
        || GlyphAt(point, m_window->rect()) != TitleGlyph::None)
        return false;
    if (m_window->isMaximized())
        m_window->showNormal();
    else
        m_window->showMaximized();
    return true;
}

void WindowChrome::sizeByMouse(QPoint delta)
{
    // Only the dragged edges shift. With left 100 and width 400, right() is 499; dragging the
    // right edge by 30 gives 529 and a width of 430.
    QRect proposed = m_pressGeometry;
    if (m_dragEdges & Qt::LeftEdge)
        proposed.setLeft(m_pressGeometry.left() + delta.x());
    if (m_dragEdges & Qt::RightEdge)
        proposed.setRight(m_pressGeometry.right() + delta.x());
    if (m_dragEdges & Qt::TopEdge)
        proposed.setTop(m_pressGeometry.top() + delta.y());
    if (m_dragEdges & Qt::BottomEdge)
        proposed.setBottom(m_pressGeometry.bottom() + delta.y());
    m_lastGoodRect = SizingStep(proposed, m_lastGoodRect);
    // The rectangle is stored before it is applied, because setGeometry can trigger resized(),
    // which compares against it.
    m_window->setGeometry(m_lastGoodRect);
}

// Sizes that reach the window some other way (the window manager's own
// sizing) count as sizing steps too.
void WindowChrome::resized()
{
    // Maximised, minimised and full screen sizes must not replace the last good rectangle.
    if (!m_window->isVisible() || !canBeSized())
        return;
    const QRect current = m_window->geometry();
    m_lastGoodRect = SizingStep(current, m_lastGoodRect);
    // Applying a corrected rectangle can bring another resize event; the exchange ends once
    // SizingStep returns the geometry unchanged.
    if (m_lastGoodRect != current)
        m_window->setGeometry(m_lastGoodRect);
}

bool WindowChrome::canBeSized() const
{
    return !(m_window->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
}

void WindowChrome::showSizingCursor(QPoint point)
{
    const Qt::Edges edges = BorderEdgesAt(point, m_window->size());
    if (edges && canBeSized())
        m_window->setCursor(SizingCursor(edges));
    else
        m_window->unsetCursor();
}
