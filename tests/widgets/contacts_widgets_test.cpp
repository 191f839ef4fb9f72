// The address book through the window: start-up, menus, the tree and the list.
#include "mainwindow_fixture.h"

#include <csignal>
#include <sys/resource.h>

namespace {

// Files cannot grow beyond bytes while it lives, as on a full disk.
class FullDisk {
public:
    explicit FullDisk(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        // Ignored before the limit drops: by default SIGXFSZ ends the process, whereas with the
        // signal ignored an oversized write just fails with an error that the program can report.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        // Only the soft limit is lowered. The hard limit stays as it was, which lets an
        // unprivileged process raise the soft one again in the destructor. The limit holds for the
        // whole process, not for one file.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk()
    {
        // The limit goes back before the signal handler, so there is no moment at which a low
        // limit meets the default, fatal action.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // A copy would restore the limit a second time, when its own life ended.
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

private:
    rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace

// QObject must stay the first base, as moc requires. The fixture supplies the window, the recorded
// channel, the collected boxes and the scripted answers that the tests share.
class ContactsWidgetsTest final : public QObject, private MainWindowFixture {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all tests, while SetUp and TearDown surround each test and each data row.
    void initTestCase() { EnterFolder(); }
    void init() { SetUp(); }
    void cleanup() { TearDown(); }

    void startUpLoadsBookAndAnnounces();
    void menusDriveAddressBook_data();
    void menusDriveAddressBook();
    void treeClickFillsFriends_data();
    void treeClickFillsFriends();
    void friendFileInTheWayIsToldAndTheBookKeptInMemory();
    void privateSendAfterDeletingIsRefused();
    void unsavedBookIsWrittenAtExitOrLostOnlyWhenTheUserSays_data();
    void unsavedBookIsWrittenAtExitOrLostOnlyWhenTheUserSays();
};

void ContactsWidgetsTest::startUpLoadsBookAndAnnounces()
{
    // No action is triggered here: the checks read what start-up alone has left behind.
    const auto *tree = Child<QTreeWidget>(QStringLiteral("TreeV_Team"));
    QCOMPARE(NodeTexts(tree), Names(QStringLiteral("大家,朋友,黑名单")));
    QCOMPARE(tree->currentItem(), tree->topLevelItem(0));
    // Current and selected are separate states in Qt's item views, so both are checked, here and
    // for the list.
    QVERIFY(tree->currentItem()->isSelected());

    const auto *list = Child<QListWidget>(QStringLiteral("List_Friends"));
    QCOMPARE(EntryTexts(list), Names(QStringLiteral("大家,10.0.0.1,PC2,10.0.0.3")));
    QCOMPARE(list->currentRow(), 0);
    QVERIFY(list->currentItem()->isSelected());

    // Neither entry 0 nor this host hears of the arrival.
    QCOMPARE(m_channel.sent,
             SentToEach(Names(QStringLiteral("10.0.0.1,10.0.0.3")), QStringLiteral("SysCmd:gonline-PC2")));
    QVERIFY(m_boxes.isEmpty());
}

void ContactsWidgetsTest::menusDriveAddressBook_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("group");     // node selected before
    QTest::addColumn<int>("friendRow"); // entry selected before
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("dialog"); // caption of the input dialog asked, if any
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("friends");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("selectedAfter"); // entry selected after, -1 for none

    const QString everyone = QStringLiteral("大家:大家,10.0.0.1,PC2,10.0.0.3");
    const QString friends = QStringLiteral("朋友:大家,PC2,10.0.0.5");
    const QString blackList = QStringLiteral("黑名单:10.0.0.12");
    const QString everyoneList = QStringLiteral("大家,10.0.0.1,PC2,10.0.0.3");
    const QString tree = QStringLiteral("大家,朋友,黑名单");
    // Joins the groups in the order expected on disk, with '|' between them.
    const auto file = [](const QStringList &groups) { return groups.join(QLatin1Char('|')); };

    // A new group does not start empty: it gets 大家 and this host's name, PC2, as members.
    QTest::newRow("N_Add adds a group at the end")
        << "N_Add" << 0 << 0 << "同事" << "增加组" << "" << "大家,朋友,黑名单,同事" << everyoneList
        << file({everyone, friends, blackList, QStringLiteral("同事:大家,PC2")}) << 0;
    // Tree and file differ in order here. The node keeps its second place in the tree, while the
    // renamed group moves to the end of the file.
    QTest::newRow("N_Rename keeps the node's place")
        << "N_Rename" << 1 << 0 << "同学" << "修改组名" << "" << "大家,同学,黑名单" << everyoneList
        << file({everyone, blackList, QStringLiteral("同学:大家,PC2,10.0.0.5")}) << 0;
    QTest::newRow("N_Del asks and removes")
        << "N_Del" << 1 << 0 << "" << "" << "确定删除 朋友？" << "大家,黑名单" << everyoneList
        << file({everyone, blackList}) << 0;
    QTest::newRow("N_AddF appends to the list")
        << "N_AddF" << 0 << 0 << "10.0.0.9" << "增加 '大家' 组中的好友" << "" << tree
        << "大家,10.0.0.1,PC2,10.0.0.3,10.0.0.9"
        << file({everyone + QStringLiteral(",10.0.0.9"), friends, blackList}) << 0;
    QTest::newRow("N_AddF keeps the member selected")
        << "N_AddF" << 0 << 3 << "10.0.0.9" << "增加 '大家' 组中的好友" << "" << tree
        << "大家,10.0.0.1,PC2,10.0.0.3,10.0.0.9"
        << file({everyone + QStringLiteral(",10.0.0.9"), friends, blackList}) << 3;
    // Deleting the selected entry must not select a neighbour; privateSendAfterDeletingIsRefused
    // depends on this.
    QTest::newRow("N_DelF removes the selected entry")
        << "N_DelF" << 0 << 1 << "" << "" << "确定删除 10.0.0.1？" << tree << "大家,PC2,10.0.0.3"
        << file({QStringLiteral("大家:大家,PC2,10.0.0.3"), friends, blackList}) << -1;
}

void ContactsWidgetsTest::menusDriveAddressBook()
{
    QFETCH(QString, entry);
    QFETCH(int, group);
    QFETCH(int, friendRow);
    QFETCH(QString, answer);
    QFETCH(QString, dialog);
    QFETCH(QString, question);
    QFETCH(QString, tree);
    QFETCH(QString, friends);
    QFETCH(QString, file);
    QFETCH(int, selectedAfter);
    auto *groups = Child<QTreeWidget>(QStringLiteral("TreeV_Team"));
    auto *list = Child<QListWidget>(QStringLiteral("List_Friends"));
    // Setting the current item in code is not a click: the rows that pick group 1 still expect the
    // friend list of 大家.
    groups->setCurrentItem(groups->topLevelItem(group));
    list->setCurrentRow(friendRow);
    // The answers are set before the trigger because trigger() runs the action, with its dialogs,
    // before it returns.
    m_inputAnswer = answer;
    m_answer = IDYES;

    Child<QAction>(entry)->trigger();

    QCOMPARE(m_inputs.size(), dialog.isEmpty() ? 0 : 1);
    if (!dialog.isEmpty())
        QCOMPARE(m_inputs[0].caption, dialog);
    QCOMPARE(BoxTexts(m_boxes), Names(question));
    QCOMPARE(NodeTexts(groups), Names(tree));
    QCOMPARE(EntryTexts(list), Names(friends));
    QCOMPARE(FriendFileOnDisk(), file);
    // A list can keep a current row with nothing selected, so an empty selection is turned into -1
    // before the comparison.
    QCOMPARE(list->selectedItems().isEmpty() ? -1 : list->currentRow(), selectedAfter);
}

void ContactsWidgetsTest::treeClickFillsFriends_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<QString>("friends");

    QTest::newRow("朋友") << 1 << "大家,PC2,10.0.0.5";
    // The black list has no 大家 entry, so its row 0 is a real address.
    QTest::newRow("黑名单") << 2 << "10.0.0.12";
}

void ContactsWidgetsTest::treeClickFillsFriends()
{
    QFETCH(int, group);
    QFETCH(QString, friends);
    ShowWindow();
    auto *list = Child<QListWidget>(QStringLiteral("List_Friends"));

    // Uses a click on the shown tree, the way in that refills the friend list.
    ClickGroup(group);
    QCOMPARE(EntryTexts(list), Names(friends));
    QCOMPARE(list->currentRow(), 0);
    QVERIFY(m_boxes.isEmpty());
}

void ContactsWidgetsTest::privateSendAfterDeletingIsRefused()
{
    ShowWindow();
    auto *list = Child<QListWidget>(QStringLiteral("List_Friends"));
    // Row 1 is 10.0.0.1. Once it is deleted nothing is selected, so private mode starts without a
    // partner.
    list->setCurrentRow(1);
    m_answer = IDYES;
    Child<QAction>(QStringLiteral("N_DelF"))->trigger();
    Child<QAction>(QStringLiteral("N_private"))->trigger();
    // Drops the start-up announcements and the delete question, so that what follows comes from
    // the send attempt alone.
    m_channel.sent.clear();
    m_boxes.clear();
    auto *edit = Child<QPlainTextEdit>(QStringLiteral("Chat_edit"));
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("secret"));
    QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
    // The text must go to nobody, neither to the deleted entry nor to the whole group, and the
    // user is told to choose a partner.
    QCOMPARE(m_channel.sent, QStringList());
    QCOMPARE(BoxTexts(m_boxes), Names(QStringLiteral("拜托，请先选个聊天对象！")));
}

void ContactsWidgetsTest::unsavedBookIsWrittenAtExitOrLostOnlyWhenTheUserSays_data()
{
    QTest::addColumn<bool>("diskFreeAtExit");
    QTest::addColumn<int>("quitAnyway");
    QTest::addColumn<bool>("closed");
    // quitAnyway answers the box that appears if the save at exit fails as well. In this row the
    // save works, so that box is not shown and IDNO has no effect.
    QTest::newRow("written at exit") << true << IDNO << true;
    QTest::newRow("still full, stays") << false << IDNO << false;
    QTest::newRow("still full, quits anyway") << false << IDYES << true;
}

void ContactsWidgetsTest::unsavedBookIsWrittenAtExitOrLostOnlyWhenTheUserSays()
{
    QFETCH(bool, diskFreeAtExit);
    QFETCH(int, quitAnyway);
    QFETCH(bool, closed);
    const QString before = FriendFileOnDisk();
    // 64 bytes are too few for the book, so the save that follows N_Add fails. Being held by a
    // unique_ptr, the limit is lifted even if a check below returns early.
    auto disk = std::make_unique<FullDisk>(64);
    m_inputAnswer = QStringLiteral("同事");
    Child<QAction>(QStringLiteral("N_Add"))->trigger();
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes[0].text.startsWith(QStringLiteral("好友文件无法保存：")), qPrintable(m_boxes[0].text));
    // The new group is kept in memory and in the tree although saving failed, and the file on disk
    // still has its earlier content.
    QCOMPARE(NodeTexts(Child<QTreeWidget>(QStringLiteral("TreeV_Team"))), Names(QStringLiteral("大家,朋友,黑名单,同事")));
    QCOMPARE(FriendFileOnDisk(), before);

    if (diskFreeAtExit)
        disk.reset();
    m_boxes.clear();
    // Two questions can come up on closing and need different answers: the exit question gets yes,
    // and any other box gets the row's quitAnyway.
    MsgDlg::SetScriptedAnswerer([this, quitAnyway](const MsgDlg::BoxRequest &request) {
        m_boxes.append(request);
        return request.text == QStringLiteral("你确定要退出？") ? IDYES : quitAnyway;
    });
    ShowWindow();
    QCOMPARE(m_window->close(), closed);
    // Lifts the limit in the rows that kept it through the close; after the earlier reset this
    // does nothing.
    disk.reset();
    // The exit question comes first. A second box follows only if the disk is still full, and its
    // answer decides whether the window closes.
    QCOMPARE(m_boxes.size(), diskFreeAtExit ? 1 : 2);
    if (!diskFreeAtExit)
        QVERIFY2(m_boxes[1].text.startsWith(QStringLiteral("好友文件仍无法保存：")), qPrintable(m_boxes[1].text));
    QCOMPARE(FriendFileOnDisk().contains(QStringLiteral("同事")), diskFreeAtExit);
}

void ContactsWidgetsTest::friendFileInTheWayIsToldAndTheBookKeptInMemory()
{
    // The window made by SetUp goes first, so that the new one meets the folder when it starts.
    m_window.reset();
    RemoveFriendFile();
    // A folder with the friend file's name can be neither read as a book nor replaced by a saved
    // file.
    QVERIFY(QDir().mkdir(FriendFile));
    m_answer = IDYES;

    MakeWindow();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].kind, MsgDlg::BoxKind::Info);
    // Only the first line of the message is compared; it must give the full path and the reason.
    QCOMPARE(m_boxes[0].text.section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("好友文件无法保存：无法替换 %1（那里是一个文件夹）")
                 .arg(QDir::current().absoluteFilePath(FriendFile)));
    m_window->show();
    QCoreApplication::processEvents();
    QVERIFY(m_window->isVisible());
    // 朋友 came from the friend file. Without the file the book holds just 大家 and 黑名单, and the
    // window still opens with them.
    QCOMPARE(NodeTexts(Child<QTreeWidget>(QStringLiteral("TreeV_Team"))), Names(QStringLiteral("大家,黑名单")));
    // Frees the name for a friend file again. rmdir removes only an empty folder.
    QDir().rmdir(FriendFile);
}

QTEST_MAIN(ContactsWidgetsTest)
#include "contacts_widgets_test.moc"
