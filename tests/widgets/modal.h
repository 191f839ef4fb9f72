#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <functional>

// The box waiting for its answer: the modal dialog, or a message box shown
// without modality while the program was not active.
inline QWidget *WaitingBox()
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && qobject_cast<QMessageBox *>(widget))
            return widget;
    }
    return nullptr;
}

// Runs action on the modal dialog or box as soon as it is shown, so a test
// can answer it like a user.
inline void WhenModalShown(const std::function<void(QWidget *)> &action)
{
    QTimer::singleShot(0, [action] {
        if (QWidget *box = WaitingBox())
            action(box);
        else
            WhenModalShown(action);
    });
}
