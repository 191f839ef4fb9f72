// The main window's widgets and nothing else: no network, tray, hotkey,
// sound, settings or history. The floor the program's start is measured
// against (bench/startup.py).

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The parent owns the label. A plain label paints no background of its own, so auto fill is
// switched on to make the caption a solid bar.
QLabel *Title(const QString &caption, QWidget *parent)
{
    auto *title = new QLabel(caption, parent);
    title->setFixedHeight(16);
    title->setAutoFillBackground(true);
    return title;
}

QWidget *ListPanel(QWidget *parent)
{
    auto *panel = new QWidget(parent);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Title(QStringLiteral("  好友组"), panel));
    auto *split = new QSplitter(Qt::Vertical, panel);
    // A widget constructed with the splitter as its parent becomes a pane without addWidget, so
    // creation order puts the groups above the friends.
    auto *groups = new QTreeWidget(split);
    groups->setHeaderHidden(true);
    groups->addTopLevelItems({new QTreeWidgetItem({QStringLiteral("大家")}),
                              new QTreeWidgetItem({QStringLiteral("黑名单")})});
    auto *friendsPane = new QWidget(split);
    auto *friendsLayout = new QVBoxLayout(friendsPane);
    friendsLayout->setContentsMargins(0, 0, 0, 0);
    friendsLayout->addWidget(Title(QStringLiteral("  好友"), friendsPane));
    auto *friends = new QListWidget(friendsPane);
    friends->addItems({QStringLiteral("大家"), QStringLiteral("localhost")});
    friendsLayout->addWidget(friends, 1);
    // The splitter treats these as proportions when its real height differs from their sum.
    split->setSizes({73, 450});
    layout->addWidget(split, 1);
    return panel;
}

QWidget *BottomPanel(QWidget *parent)
{
    auto *panel = new QWidget(parent);
    panel->setFixedHeight(36);
    auto *layout = new QHBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QPlainTextEdit(panel), 1);
    auto *buttons = new QWidget(panel);
    // The buttons have no layout, so the width must hold their fixed places: 5 + 62 = 67, a gap of
    // 6, then 73 + 62 = 135, leaving 4 at the right.
    buttons->setFixedWidth(139);
    (new QPushButton(QStringLiteral("发送"), buttons))->setGeometry(5, 4, 62, 30);
    (new QPushButton(QStringLiteral("选项"), buttons))->setGeometry(73, 4, 62, 30);
    layout->addWidget(buttons);
    return panel;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setWindowTitle(QStringLiteral("Mirelo Chat"));
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(2, 18, 3, 2);
    auto *top = new QSplitter(Qt::Horizontal, &window);
    auto *transcript = new QTextEdit(top);
    transcript->setReadOnly(true);
    transcript->append(QStringLiteral("本机上线了"));
    // The transcript is already a pane through its parent; adding it again only settles its
    // position, left of the list panel.
    top->addWidget(transcript);
    top->addWidget(ListPanel(top));
    // The sum of 689 exceeds the 545 pixels left of a 550 wide window after margins of 2 and 3, so
    // the panes share the width at roughly 80 to 20.
    top->setSizes({550, 139});
    layout->addWidget(top, 1);
    layout->addWidget(BottomPanel(&window));
    window.resize(550, 450);
    window.show();
    return app.exec();
}
