#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

// Runs action on the modal dialog or box as soon as it is shown, so a test
// can answer it like a user.
inline void WhenModalShown(const std::function<void(QWidget *)> &action)
{
    QTimer::singleShot(0, [action] {
        if (QWidget *modal = QApplication::activeModalWidget())
            action(modal);
        else
            WhenModalShown(action);
    });
}
