/*
 * Draws the round marks of the friend list and lays out its rows. The icons are built once, on
 * first use, and then shared. The delegate does not choose a mark: it reads the icon stored with
 * the row under PresenceMarkRole and paints it in a column kept free at the right end. The size
 * hint and the painting both use MarkColumn, so the room asked for is the room used.
 */
#include "app/FriendRows.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>

namespace {

constexpr int MarkSize = PresenceMarkSize;
// The mark and a little room on either side.
constexpr int MarkColumn = MarkSize + 6;

// An invalid fill gives a hollow ring. The ellipse is inset by 1.5: in a pixmap of 10 it runs from
// 1.5 to 8.5, and half of the 1.2 wide pen takes it out to 0.9, so the outline is not cut off at
// the edge.
QPixmap DrawMark(const QColor &fill, const QColor &outline)
{
    QPixmap pixmap(MarkSize, MarkSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(outline, 1.2));
    painter.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
    painter.drawEllipse(QRectF(1.5, 1.5, MarkSize - 3, MarkSize - 3));
    return pixmap;
}

} // namespace

QIcon BlankPresenceMark()
{
    static const QIcon blank = [] {
        QPixmap pixmap(MarkSize, MarkSize);
        pixmap.fill(Qt::transparent);
        return QIcon(pixmap);
    }();
    return blank;
}

QIcon PresenceMark(PresenceState state)
{
    // Statics of the function, not of the file: a QPixmap needs the application object to exist
    // first.
    static const QIcon online(DrawMark(QColor(0x2e, 0xa0, 0x43), QColor(0x1a, 0x6b, 0x2a)));
    static const QIcon offline(DrawMark(QColor(0x9a, 0x9a, 0x9a), QColor(0x6e, 0x6e, 0x6e)));
    static const QIcon unknown(DrawMark(QColor(), QColor(0x80, 0x80, 0x80)));
    switch (state) {
    case PresenceState::Online:
        return online;
    case PresenceState::Offline:
        return offline;
    case PresenceState::Unknown:
        break;
    }
    return unknown;
}

FriendRowDelegate::FriendRowDelegate(int height, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_height(height)
{
}

QSize FriendRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    return {QStyledItemDelegate::sizeHint(option, index).width() + MarkColumn, m_height};
}

void FriendRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem row(option);
    initStyleOption(&row, index);
    const QWidget *view = option.widget;
    QStyle *style = view ? view->style() : QApplication::style();
    // The whole row is selected, the mark's column included; the text ends before it.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &row, painter, view);
    // A narrowed copy of the option keeps the text out of the mark's column. With a right edge of
    // 199 the text ends at 183, and the mark, centred on 191, covers 187 to 196.
    QStyleOptionViewItem text(option);
    text.rect.setRight(option.rect.right() - MarkColumn);
    QStyledItemDelegate::paint(painter, text, index);
    const QVariant mark = index.data(PresenceMarkRole);
    if (!mark.isValid())
        return;
    QRect at(0, 0, MarkSize, MarkSize);
    at.moveCenter(QPoint(option.rect.right() - MarkColumn / 2, option.rect.center().y()));
    QIcon::Mode mode = QIcon::Normal;
    // Disabled is asked first, so it wins for a row that is also selected.
    if (!(option.state & QStyle::State_Enabled))
        mode = QIcon::Disabled;
    else if (option.state & QStyle::State_Selected)
        mode = QIcon::Selected;
    qvariant_cast<QIcon>(mark).paint(painter, at, Qt::AlignCenter, mode);
}

QString PresenceWords(PresenceState state)
{
    switch (state) {
    case PresenceState::Online:
        return QStringLiteral("在线");
    case PresenceState::Offline:
        return QStringLiteral("离线");
    case PresenceState::Unknown:
        break;
    }
    return QStringLiteral("未知");
}

QIcon NotFoundPresenceMark()
{
    static const QIcon notFound(DrawMark(QColor(), QColor(0xc0, 0x39, 0x2b)));
    return notFound;
}

QString NotFoundWords()
{
    return QStringLiteral("找不到：局域网中查不到这个计算机名");
}
