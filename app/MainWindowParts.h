#pragma once

#include <QMouseEvent>
#include <QPainter>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <functional>

// Small pieces of the main window's look.

// A layout without margins or spacing: panels that fill their parent.
template <typename Layout>
Layout *Tight(Layout *layout)
{
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// Splitter handles drawn as plain black bars.
class BlackHandle final : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    // A thin handle grows into its neighbours to be easier to grip; only its
    // contents rectangle is the bar.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(contentsRect(), Qt::black); }
};

class BlackSplitter final : public QSplitter {
public:
    BlackSplitter(Qt::Orientation orientation, QWidget *parent) : QSplitter(orientation, parent)
    {
        setHandleWidth(2);
        setChildrenCollapsible(false);
    }

protected:
    QSplitterHandle *createHandle() override { return new BlackHandle(orientation(), this); }
};

// The group tree. While it has the focus, the room left of the current group
// (the root's indentation) shows in the group's colour too, not in the
// system's highlight beside it.
class TeamTree final : public QTreeWidget {
public:
    TeamTree(QColor currentGroup, QWidget *parent) : QTreeWidget(parent), m_currentGroup(std::move(currentGroup)) {}

protected:
    void drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const override
    {
        if (hasFocus() && selectionModel()->isSelected(index))
            painter->fillRect(rect, m_currentGroup);
        else
            QTreeWidget::drawBranches(painter, rect, index);
    }

private:
    QColor m_currentGroup;
};

// Lets the window adjust each group node's look before it is drawn.
class TeamDelegate final : public QStyledItemDelegate {
public:
    TeamDelegate(std::function<void(QStyleOptionViewItem &)> customDraw, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_customDraw(std::move(customDraw))
    {
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem adjusted(option);
        m_customDraw(adjusted);
        QStyledItemDelegate::paint(painter, adjusted, index);
    }

private:
    std::function<void(QStyleOptionViewItem &)> m_customDraw;
};

// Keeps a view's selection when the right button is pressed in it, so that
// the commands of its context menu act on what was selected before. The
// context menu still opens: the platform reports it as an event of its own.
class RightButtonKeepsSelection final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            return static_cast<QMouseEvent *>(event)->button() == Qt::RightButton;
        default:
            return false;
        }
    }
};
