#pragma once

#include <QObject>
#include <QPoint>

#include <optional>

class QWidget;

// Lets the user drag a borderless window by its title panel, as if the panel
// were the window's caption.
class TitlePanelDrag final : public QObject {
    Q_OBJECT
public:
    // Watches the panel's mouse events; owned by the panel.
    explicit TitlePanelDrag(QWidget *panel);

    // A mouse move over the panel: with the left button held the window
    // follows the mouse until the button is released; without it nothing
    // happens.
    void Panel_TitleMouseMove(Qt::MouseButtons buttons, QPoint globalPos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_panel;
    // Where the mouse was last seen while the window moves itself, because
    // the platform refused to move it.
    std::optional<QPoint> m_lastGlobalPos;
};
