#pragma once

#include "messaging/Presence.h"

#include <QIcon>
#include <QStyledItemDelegate>

// The small mark of a friend-list entry and the words of its state; the
// entry's tooltip and accessible description add the computer name an
// address answered with, or the address a name was found at.
QIcon PresenceMark(PresenceState state);
QString PresenceWords(PresenceState state);
// The mark and words of a computer name that no look-up finds.
QIcon NotFoundPresenceMark();
QString NotFoundWords();

// A friend-list row's presence mark, a QIcon; none for entry 0.
inline constexpr int PresenceMarkRole = Qt::UserRole + 2;
inline constexpr int PresenceMarkSize = 10;
// Transparent, of a mark's size: keeps a row's text where marks used to be.
QIcon BlankPresenceMark();

// The friend list's rows: a fixed height, the text where it always was, and
// the presence mark at the row's right end. The first pixels of the list lie
// in the strip that the boxes centred on the desktop (关于 and 历史记录, 288
// wide) cover while the window has its designed size and place: marks at the
// left end vanished behind their edge.
class FriendRowDelegate final : public QStyledItemDelegate {
public:
    FriendRowDelegate(int height, QObject *parent);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int m_height;
};
