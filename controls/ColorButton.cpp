#include "controls/ColorButton.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

namespace {

constexpr int CaptionFlags = Qt::TextSingleLine | Qt::TextShowMnemonic;

// Every other pixel of the outline of r: the dotted focus frame.
void PaintFocusRect(QPainter &painter, const QRect &r, const QColor &color)
{
    QPolygon dots;
    for (int x = r.left(); x <= r.right(); x += 2)
        dots << QPoint(x, r.top()) << QPoint(x, r.bottom());
    for (int y = r.top(); y <= r.bottom(); y += 2)
        dots << QPoint(r.left(), y) << QPoint(r.right(), y);
    painter.setPen(color);
    painter.drawPoints(dots);
}

} // namespace

TColorButton::TColorButton(QWidget *parent) : QPushButton(parent)
{
    connect(qApp, &QApplication::focusChanged, this, &TColorButton::UpdateDefaultLook);
}

QColor TColorButton::Color() const
{
    return m_color.isValid() ? m_color : palette().color(QPalette::Window);
}

void TColorButton::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void TColorButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    PaintButton(painter, rect(), OwnerDrawState());
}

quint16 TColorButton::OwnerDrawState() const
{
    quint16 state = 0;
    if (isDown())
        state |= Selected;
    if (!isEnabled())
        state |= Disabled;
    if (isChecked())
        state |= Checked;
    if (hasFocus())
        state |= Focus;
    if (isDefault())
        state |= Default;
    return state;
}

void TColorButton::PaintButton(QPainter &painter, QRect R, quint16 State)
{
    const QRect whole = R;
    const QRect outline = whole.adjusted(0, 0, -1, -1); // a 1-px pen strokes one pixel wider
    const bool pressed = State & Selected;
    const bool focused = State & Focus;

    painter.setPen(QPen(Qt::black, 1));
    if (m_defaultLook || focused) {
        // The ring inside the border stays as the background left it.
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(outline);
        R.adjust(1, 1, -1, -1);
    }
    painter.setBrush(pressed ? palette().button() : QBrush(Qt::NoBrush));
    painter.drawRect(outline);
    R.adjust(1, 1, -1, -1);
    if (pressed)
        R.translate(1, 1);

    painter.fillRect(R, Color());
    PaintCaption(painter, R, State & Disabled);
    if (OnDrawButton) {
        // The handler paints with a painter of its own; a widget takes one at a time.
        painter.end();
        OnDrawButton(this, R, State);
        painter.begin(this);
    }
    if (m_defaultLook && focused)
        PaintFocusRect(painter, whole.adjusted(4, 4, -4, -4), palette().color(QPalette::ButtonText));
}

void TColorButton::PaintCaption(QPainter &painter, const QRect &R, bool disabled)
{
    const QSize size = painter.fontMetrics().size(CaptionFlags, text());
    const QPoint centring((R.width() - size.width()) / 2, (R.height() - size.height()) / 2);
    if (disabled) {
        // Embossed: a light copy one pixel down and right under a dark one,
        // placed from the button's corner rather than the face's.
        painter.setPen(palette().color(QPalette::Light));
        painter.drawText(QRect(centring + QPoint(1, 1), size), CaptionFlags, text());
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawText(QRect(centring, size), CaptionFlags, text());
        return;
    }
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(QRect(R.topLeft() + centring, size), CaptionFlags, text());
}

void TColorButton::mousePressEvent(QMouseEvent *event)
{
    QPushButton::mousePressEvent(event);
    Q_EMIT mouseDown(event->button(), event->modifiers(), event->position().toPoint());
}

void TColorButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Two quick clicks are two presses, not a press and a double click.
    mousePressEvent(event);
}

void TColorButton::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::EnabledChange)
        update();
}

void TColorButton::UpdateDefaultLook()
{
    const QWidget *focused = window()->focusWidget();
    const bool look = focused == this || (isDefault() && !qobject_cast<const QPushButton *>(focused));
    if (look == m_defaultLook)
        return;
    m_defaultLook = look;
    repaint();
}
