/*
 * A read-only line edit that turns key presses into a 16-bit shortcut value. keyPressEvent first
 * lets dialog keys pass, then handles clearing, and last builds a value from key and modifiers;
 * setValue stores it and shows its text.
 */
#include "settings/HotKeyEdit.h"

#include "util/VirtualKeys.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QKeySequence>

namespace {

constexpr std::uint16_t Shift = 0x2000;
constexpr std::uint16_t Ctrl = 0x4000;
constexpr std::uint16_t Alt = 0x8000;

bool IsKeypadKey(std::uint16_t vk)
{
    return vk >= 0x60 && vk <= 0x6F;
}

QString ShownText(std::uint16_t shortcut)
{
    const std::uint16_t vk = shortcut & 0xFF;
    const int key = QtKeyOfVirtualKey(vk);
    // A key code without a Qt counterpart shows as empty text, though the value is kept.
    if (shortcut == 0 || key == 0)
        return {};
    Qt::KeyboardModifiers modifiers;
    modifiers.setFlag(Qt::ShiftModifier, shortcut & Shift);
    modifiers.setFlag(Qt::ControlModifier, shortcut & Ctrl);
    modifiers.setFlag(Qt::AltModifier, shortcut & Alt);
    modifiers.setFlag(Qt::KeypadModifier, IsKeypadKey(vk));
    return QKeySequence(QKeyCombination(modifiers, Qt::Key(key))).toString(QKeySequence::NativeText);
}

} // namespace

THotKeyEdit::THotKeyEdit(QWidget *parent)
    : QLineEdit(parent)
{
    setReadOnly(true);
    // It takes key combinations, not text: no input method composes into it.
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

void THotKeyEdit::setValue(std::uint16_t shortcut)
{
    m_value = shortcut;
    setText(ShownText(shortcut));
}

void THotKeyEdit::keyPressEvent(QKeyEvent *event)
{
    // Other modifier flags, such as the keypad's, are dropped so that they do not stop a key from
    // counting as plain.
    const Qt::KeyboardModifiers held = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const int key = event->key();
    const bool plain = held == Qt::NoModifier;
    // Keys that keep their meaning in the dialog: focus moves, OK and Cancel.
    if (plain && (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Escape || key == Qt::Key_Return ||
                  key == Qt::Key_Enter)) {
        // Ignoring the event passes it on to the parent widget.
        event->ignore();
        return;
    }
    // Shift+Tab arrives as Backtab with Shift held, which the plain test above does not catch.
    if (key == Qt::Key_Backtab && held == Qt::ShiftModifier) {
        event->ignore();
        return;
    }
    // Must come before the conversion below, which would otherwise give these keys Ctrl+Alt.
    if (plain && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
        setValue(0);
        return;
    }
    // Reads the event's own modifiers because held no longer has the keypad flag.
    const std::uint16_t vk = VirtualKeyOfQtKey(key, event->modifiers().testFlag(Qt::KeypadModifier));
    if (vk == 0)
        return; // a modifier alone, or a key shortcuts cannot name
    std::uint16_t modifiers = 0;
    if (held & Qt::ShiftModifier)
        modifiers |= Shift;
    if (held & Qt::ControlModifier)
        modifiers |= Ctrl;
    if (held & Qt::AltModifier)
        modifiers |= Alt;
    // Shift alone is replaced, not extended: A (0x41) and Shift+A both give 0xC041, while
    // Ctrl+Shift+A keeps both modifiers and gives 0x6041.
    if (modifiers == 0 || modifiers == Shift)
        modifiers = Ctrl | Alt;
    setValue(static_cast<std::uint16_t>(vk | modifiers));
}

void THotKeyEdit::contextMenuEvent(QContextMenuEvent *event)
{
    // Accepted without action, so the event does not travel on to the parent.
    event->accept();
}
