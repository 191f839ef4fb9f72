#pragma once

#include <QLineEdit>

#include <cstdint>

// A hotkey control: shows one key combination and takes the next one the
// user presses. A key pressed without a modifier, or with Shift alone, gets
// Ctrl+Alt instead. Backspace or Delete alone empties it.
class THotKeyEdit final : public QLineEdit {
    Q_OBJECT
public:
    explicit THotKeyEdit(QWidget *parent);

    // A shortcut value: the low byte a virtual-key code, bit 13 Shift,
    // bit 14 Ctrl, bit 15 Alt; 0 when it holds no combination.
    std::uint16_t value() const { return m_value; }
    void setValue(std::uint16_t shortcut);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // The control shows no caret menu: the keys are what it takes.
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    std::uint16_t m_value = 0;
};
