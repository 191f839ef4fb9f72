// The address book through the window: start-up, menus, the tree and the list.
#include "mainwindow_fixture.h"

class ContactsWidgetsTest final : public QObject, private MainWindowFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { EnterFolder(); }
    void init() { SetUp(); }
    void cleanup() { TearDown(); }

    void startUpLoadsBookAndAnnounces();
    void menusDriveAddressBook_data();
    void menusDriveAddressBook();
    void treeClickFillsFriends_data();
    void treeClickFillsFriends();
    void friendFileFailureClosesWindow();
    void privateSendAfterDeletingIsRefused();
};

void ContactsWidgetsTest::startUpLoadsBookAndAnnounces()
{
    const auto *tree = Child<QTreeWidget>(QStringLiteral("TreeV_Team"));
    QCOMPARE(NodeTexts(tree), Names(QStringLiteral("大家,朋友,黑名单")));
    QCOMPARE(tree->currentItem(), tree->topLevelItem(0));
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
    const auto file = [](const QStringList &groups) { return groups.join(QLatin1Char('|')); };

    QTest::newRow("N_Add adds a group at the end")
        << "N_Add" << 0 << 0 << "同事" << "增加组" << "" << "大家,朋友,黑名单,同事" << everyoneList
        << file({everyone, friends, blackList, QStringLiteral("同事:大家,PC2")}) << 0;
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
    groups->setCurrentItem(groups->topLevelItem(group));
    list->setCurrentRow(friendRow);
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
    QCOMPARE(list->selectedItems().isEmpty() ? -1 : list->currentRow(), selectedAfter);
}

void ContactsWidgetsTest::treeClickFillsFriends_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<QString>("friends");

    QTest::newRow("朋友") << 1 << "大家,PC2,10.0.0.5";
    QTest::newRow("黑名单") << 2 << "10.0.0.12";
}

void ContactsWidgetsTest::treeClickFillsFriends()
{
    QFETCH(int, group);
    QFETCH(QString, friends);
    ShowWindow();
    auto *list = Child<QListWidget>(QStringLiteral("List_Friends"));

    ClickGroup(group);
    QCOMPARE(EntryTexts(list), Names(friends));
    QCOMPARE(list->currentRow(), 0);
    QVERIFY(m_boxes.isEmpty());
}

void ContactsWidgetsTest::privateSendAfterDeletingIsRefused()
{
    ShowWindow();
    auto *list = Child<QListWidget>(QStringLiteral("List_Friends"));
    list->setCurrentRow(1);
    m_answer = IDYES;
    Child<QAction>(QStringLiteral("N_DelF"))->trigger();
    Child<QAction>(QStringLiteral("N_private"))->trigger();
    m_channel.sent.clear();
    m_boxes.clear();
    auto *edit = Child<QPlainTextEdit>(QStringLiteral("Chat_edit"));
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("secret"));
    QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(m_channel.sent, QStringList());
    QCOMPARE(BoxTexts(m_boxes), Names(QStringLiteral("拜托，请先选个聊天对象！")));
}

void ContactsWidgetsTest::friendFileFailureClosesWindow()
{
    m_window.reset();
    RemoveFriendFile();
    QVERIFY(QDir().mkdir(FriendFile));
    m_answer = IDYES;

    MakeWindow();
    QVERIFY(!m_boxes.isEmpty());
    QCOMPARE(m_boxes[0].kind, MsgDlg::BoxKind::Info);
    QCOMPARE(m_boxes[0].text, QStringLiteral("找不到必须的文件，请重新启动应用程序！"));
    // The close is asked once start-up is over, from the event loop.
    QVERIFY(!BoxTexts(m_boxes).contains(QStringLiteral("你确定要退出？")));

    m_window->show();
    QCoreApplication::processEvents();
    QCOMPARE(BoxTexts(m_boxes).count(QStringLiteral("你确定要退出？")), 1);
    QVERIFY(!m_window->isVisible());
}

QTEST_MAIN(ContactsWidgetsTest)
#include "contacts_widgets_test.moc"
