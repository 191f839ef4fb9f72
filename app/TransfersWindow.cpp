/*
 * Shows transfers as rows and reports button presses on them. m_shown leads from a key to its item
 * and allowed buttons, and each item carries its key, which leads back from the selection. SetRow
 * creates or updates a row; a press emits clicked with the selected row's key and leaves the
 * action to the receiver.
 */
#include "app/TransfersWindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Used as column indices, so the order must match the header labels set in the constructor.
enum Column { NameColumn, SizeColumn, PeerColumn, ProgressColumn, SpeedColumn, LeftColumn, StateColumn };

constexpr int KeyRole = Qt::UserRole;

struct ButtonText {
    TransferRow::Button button;
    const char *text;
};
// The order here is the order of the buttons from left to right.
constexpr ButtonText Buttons[] = {
    {TransferRow::Receive, "接收"},
    {TransferRow::SaveAs, "另存为..."},
    {TransferRow::Decline, "拒绝"},
    {TransferRow::Cancel, "取消"},
    {TransferRow::OpenFolder, "打开文件夹"},
};

} // namespace

// Qt::Window makes this a window of its own although it has a parent, which still owns and deletes
// it.
TransfersWindow::TransfersWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_rows(new QTreeWidget(this))
{
    setObjectName(QStringLiteral("Form_transfers"));
    setWindowTitle(QStringLiteral("文件传输"));
    m_rows->setObjectName(QStringLiteral("List_Transfers"));
    m_rows->setAccessibleName(QStringLiteral("传输"));
    m_rows->setRootIsDecorated(false);
    m_rows->setSelectionMode(QAbstractItemView::SingleSelection);
    m_rows->setHeaderLabels({QStringLiteral("名称"), QStringLiteral("大小"), QStringLiteral("对方"),
                             QStringLiteral("进度"), QStringLiteral("速度"), QStringLiteral("剩余时间"),
                             QStringLiteral("状态")});
    m_rows->header()->setStretchLastSection(true);
    connect(m_rows, &QTreeWidget::currentItemChanged, this, &TransfersWindow::EnableButtons);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    for (const ButtonText &each : Buttons) {
        auto *button = new QPushButton(QString::fromUtf8(each.text), this);
        button->setEnabled(false);
        buttons->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, which = each.button] { Press(which); });
        m_buttons[each.button] = button;
    }
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_rows);
    layout->addLayout(buttons);
    resize(760, 280);
}

QTreeWidgetItem *TransfersWindow::ItemOf(const QString &key)
{
    // Indexing adds an empty entry for a new key, and its null item is the sign that the row has
    // yet to be built.
    Shown &shown = m_shown[key];
    if (!shown.item) {
        shown.item = new QTreeWidgetItem(m_rows);
        // Must come before setCurrentItem below, which triggers EnableButtons, and that looks the
        // row up by this key.
        shown.item->setData(NameColumn, KeyRole, key);
        auto *bar = new QProgressBar;
        // Matches permille: 12.5 percent is 125. The tree takes ownership of the bar through
        // setItemWidget.
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        m_rows->setItemWidget(shown.item, ProgressColumn, bar);
        m_rows->setCurrentItem(shown.item);
    }
    return shown.item;
}

void TransfersWindow::SetRow(const QString &key, const TransferRow &row)
{
    QTreeWidgetItem *item = ItemOf(key);
    item->setText(NameColumn, row.name);
    item->setText(SizeColumn, row.size);
    item->setText(PeerColumn, row.peer);
    item->setText(SpeedColumn, row.speed);
    item->setText(LeftColumn, row.timeLeft);
    item->setText(StateColumn, row.state);
    static_cast<QProgressBar *>(m_rows->itemWidget(item, ProgressColumn))->setValue(row.permille);
    m_shown[key].buttons = row.buttons;
    // A new row became current while its mask was still 0, so the buttons are set again now that
    // the mask is stored. Updates to other rows leave them alone.
    if (item == m_rows->currentItem())
        EnableButtons();
}

void TransfersWindow::EnableButtons()
{
    const QTreeWidgetItem *current = m_rows->currentItem();
    const auto shown = current ? m_shown.find(current->data(NameColumn, KeyRole).toString()) : m_shown.end();
    // A mask of Button bits: 19 is 1 + 2 + 16 and enables Receive, Decline and SaveAs, while
    // Cancel stays off because 19 & 4 is 0. No selection gives 0 and disables them all.
    const unsigned allowed = shown == m_shown.end() ? 0 : shown->second.buttons;
    for (const auto &[button, widget] : m_buttons)
        widget->setEnabled((allowed & button) != 0);
}

void TransfersWindow::Press(TransferRow::Button button)
{
    if (const QTreeWidgetItem *current = m_rows->currentItem())
        Q_EMIT clicked(current->data(NameColumn, KeyRole).toString(), button);
}

void TransfersWindow::ShowRows()
{
    // Qt reads this attribute when the window is shown, so it is set before show(). It is on only
    // if the window was hidden, the case in which show() would otherwise take the focus.
    setAttribute(Qt::WA_ShowWithoutActivating, isHidden());
    show();
    raise();
}
