#pragma once

#include <QColor>
#include <QPushButton>

#include <functional>

// A push button whose face the program paints itself: flat, in Color, with a
// thin black border. Behaves like any push button otherwise.
class TColorButton : public QPushButton {
    Q_OBJECT
public:
    // Owner-draw state bits handed to PaintButton and OnDrawButton.
    enum StateBit : quint16 {
        Selected = 0x0001, // pressed
        Grayed = 0x0002,
        Disabled = 0x0004,
        Checked = 0x0008,
        Focus = 0x0010,
        Default = 0x0020,
    };

    // Called after the face is painted, with the face rectangle after the
    // insets and the press shift; may paint over the face with a QPainter
    // of its own on Control.
    using TDrawButtonEvent = std::function<void(TColorButton *Control, QRect &Rect, quint16 State)>;

    explicit TColorButton(QWidget *parent = nullptr);

    // The face colour; until it is set, the window colour of the parent.
    QColor Color() const;
    void setColor(const QColor &color);

    // The button shows the default-button look: it has the focus, or the
    // focus is on something that is no push button and this is the default.
    bool DefaultLook() const { return m_defaultLook; }

    TDrawButtonEvent OnDrawButton;

Q_SIGNALS:
    // Every press of any mouse button, also the second press of a double click.
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint &position);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void PaintButton(QPainter &painter, QRect R, quint16 State);
    void PaintCaption(QPainter &painter, const QRect &R, bool disabled);
    quint16 OwnerDrawState() const;
    // Follows focus changes anywhere in the window, like the platform's
    // default-button notification.
    void UpdateDefaultLook();

    QColor m_color;
    bool m_defaultLook = false;
};
