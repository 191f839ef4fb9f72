#pragma once

#include <QFrame>
#include <QLabel>
#include <QStringList>

// Labels of window whose text is cut: by the label's own bounds, or by the
// edge of the widget that holds it (a line touching its frame counts as cut).
inline QStringList CutLabels(const QWidget *window)
{
    constexpr int FrameRoom = 2;
    QStringList cut;
    for (const QLabel *label : window->findChildren<QLabel *>()) {
        if (label->text().isEmpty())
            continue;
        const QRect inside = label->contentsRect();
        const QRect needed =
            label->fontMetrics().boundingRect(inside, int(label->alignment()) | Qt::TextExpandTabs, label->text());
        const QWidget *parent = label->parentWidget();
        const auto *frame = qobject_cast<const QFrame *>(parent);
        const QRect room = frame ? frame->contentsRect() : parent->rect();
        if (!inside.contains(needed) || needed.translated(label->pos()).bottom() > room.bottom() - FrameRoom)
            cut << label->objectName();
    }
    return cut;
}
