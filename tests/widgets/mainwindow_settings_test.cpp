/*
 * Checks how the main window takes its settings from an ini file and puts them back when it is
 * destroyed. The usual path is to write a settings file, build the window with MakeWindow, check
 * or change it, call Destroy and read the file again. That order is needed because results reach
 * the disk at destruction, not while the window lives. The tests share one temporary folder as
 * current directory, and cleanup removes the two data files between them. Message boxes are
 * answered by a script and recorded in m_boxes, while outgoing packets collect in the fake
 * channel.
 */
#include "app/Unit_main.h"
#include "controls/MsgDlg.h"
#include "messaging/Protocol.h"
#include "settings/Unit_Ini.h"
#include "tests/unit/chat_fakes.h"
#include "util/Gb18030.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include <memory>

namespace {

const QString FriendFile = QStringLiteral("Friend.dat");

const std::string Book = R"(<?xml version="1.0" encoding="gb2312" standalone="yes"?>
<Friend>
<大家><Person name="大家"/><Person name="10.0.0.1"/><Person name="PC2"/></大家>
<朋友><Person name="大家"/><Person name="PC2"/><Person name="10.0.0.5"/><Person name="10.0.0.6"/></朋友>
<黑名单><Person name="10.0.0.12"/></黑名单>
</Friend>
)";

// A settings file as the program writes it, so that an unchanged run
// writes it back byte for byte.
std::string SettingsText(const std::string &general, const std::string &selection)
{
    // The blank line between the sections comes from the newline that ends general plus the one
    // added here. An empty general still gives both headers with a blank line between them.
    return "[General Option]\n" + general + "\n[Selection Option]\n" + selection;
}

// Every value but MinimizeAfterStartUp differs from what newUserGetsTheDefaults expects, so a
// setting that was skipped on loading would show up as a difference in the file written back.
const std::string Changed = SettingsText("MinimizeAfterStartUp=0\n"
                                         "WindowPos=30,40,600,480\n"
                                         "HotKey=Shift+Alt+F12\n"
                                         "TreeWidth=180\n"
                                         "TreeHeight=95\n"
                                         "FontColor=clRed\n"
                                         "IsMessage=1\n"
                                         "IsSound=0\n"
                                         "SoundPath=/tmp/声音.wav\n"
                                         "IsNotify=0\n",
                                         "isPrivate=1\n"
                                         "isStayTop=1\n"
                                         "TeamIndex=1\n"
                                         "FriendIndex=2\n");

void WriteFile(const QString &name, const std::string &utf8)
{
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The size must come from the converted bytes: a common Chinese character takes three bytes in
    // UTF-8 and two in GB18030.
    const std::string bytes = Utf8ToGb18030(utf8);
    QCOMPARE(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
}

// A file that cannot be opened yields a marker text, so it is not mistaken for an empty one.
QByteArray FileBytes(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// The settings file's text, UTF-8.
QString SettingsOnDisk(const QString &name)
{
    // Kept in a variable because the string_view below merely points into these bytes.
    const QByteArray bytes = FileBytes(name);
    return QString::fromStdString(Gb18030ToUtf8(std::string_view(bytes.constData(), bytes.size())));
}

// Returns the value of the first line that starts with the key and an equals sign, whatever its
// section. For "TreeWidth=180" the key has 9 characters, so the value starts at index 10 and is
// "180". A key with nothing after the sign gives an empty string, unlike a missing key.
QString Key(const QString &text, const QString &key)
{
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return QStringLiteral("(missing)");
}

} // namespace

// The window lives in m_window and is made by the tests themselves, not by init, because the
// settings file has to be in place first.
class MainWindowSettingsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void appliesEverySettingAndWritesItBackUnchanged();
    void newUserGetsTheDefaults();
    void savedSelection_data();
    void savedSelection();
    void colourTextThatIsNoColourKeepsBlack();
    void readFailureEndsAndWritesNothing();
    void unwritableFileIsReportedAtExit();
    void neverShownWindowKeepsItsPanelSizes();
    void userChangesAreCollected();
    void maximisedAtExitKeepsTheBoundsFromBefore_data();
    void maximisedAtExitKeepsTheBoundsFromBefore();
    void startsMaximisedAndRestoresToTheSavedBounds();
    void hiddenAtStartStaysOutOfTheWay();

    void rightClickKeepsGroupSelection();
    void rightClickKeepsFriendSelection();

private:
    void MakeWindow();
    void Destroy();
    template <typename T>
    T *Child(const QString &name) const
    {
        // The search goes through all levels below the window and gives null when no child has
        // both the type and the name.
        return m_window->findChild<T *>(name);
    }
    QAction *Entry(const QString &name) const { return m_window->findChild<QAction *>(name); }
    int SelectedGroup() const;
    int SelectedFriend() const;
    void RightClick(QAbstractItemView *view, const QRect &itemRect);

    QTemporaryDir m_folder;
    QString m_settingsFile;
    // The window receives the addresses of the channel and the settings, so both are declared
    // before it and outlive it.
    FakeChannel m_channel;
    SettingsVariables m_settings;
    std::unique_ptr<TForm_main> m_window;
    QList<MsgDlg::BoxRequest> m_boxes;
};

void MainWindowSettingsTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // FriendFile is a bare name and resolves against the current directory, which keeps the friend
    // book inside the temporary folder.
    QVERIFY(QDir::setCurrent(m_folder.path()));
    m_settingsFile = m_folder.filePath(QStringLiteral("Mirelo_Chat.ini"));
}

void MainWindowSettingsTest::init()
{
    m_boxes.clear();
    // Every box is recorded and answered with OK at once, so no test waits for a person. The
    // function captures this and is therefore taken out again in cleanup.
    MsgDlg::SetScriptedAnswerer([this](const MsgDlg::BoxRequest &request) {
        m_boxes.append(request);
        return IDOK;
    });
    WriteFile(FriendFile, Book);
    m_channel.sent.clear();
    // The window works on this object through a pointer, so values from the test before would
    // otherwise still be in it.
    m_settings = {};
}

void MainWindowSettingsTest::cleanup()
{
    // Has to come first: destroying the window writes the settings file and may report an error.
    // Removing the file earlier would let a new one appear for the next test, and removing the
    // answerer earlier would let a real box open.
    m_window.reset();
    MsgDlg::SetScriptedAnswerer({});
    // Undoes the read-only state set by unwritableFileIsReportedAtExit, since some systems refuse
    // to delete such a file. Without a file the call just returns false.
    QFile(m_settingsFile).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    QFile::remove(m_settingsFile);
    QFile::remove(FriendFile);
}

// Builds the window as the computer PC2, a name that is also in Book. The friend and settings
// files must be written before this call.
void MainWindowSettingsTest::MakeWindow()
{
    m_window = std::make_unique<TForm_main>(MainWindowServices{
        &m_channel, [] { return std::string("PC2"); }, {}, &m_settings, m_settingsFile.toStdString()});
}

// Stands for the end of the program: the settings are on disk once this returns. The pointer is
// null afterwards, so the reset in cleanup has nothing left to do.
void MainWindowSettingsTest::Destroy()
{
    m_window.reset();
}

// Current and selected are separate states in Qt, and an item can be one without the other. The
// index counts only if both hold; otherwise the result is -1.
int MainWindowSettingsTest::SelectedGroup() const
{
    auto *tree = Child<QTreeWidget>(QStringLiteral("TreeV_Team"));
    QTreeWidgetItem *node = tree->currentItem();
    return node && node->isSelected() ? tree->indexOfTopLevelItem(node) : -1;
}

int MainWindowSettingsTest::SelectedFriend() const
{
    auto *list = Child<QListWidget>(QStringLiteral("List_Friends"));
    QListWidgetItem *entry = list->currentItem();
    return entry && entry->isSelected() ? list->row(entry) : -1;
}

// Window bounds and modes are checked before showing, the panel sizes after it, because splitters
// get their real sizes with the layout.
void MainWindowSettingsTest::appliesEverySettingAndWritesItBackUnchanged()
{
    WriteFile(m_settingsFile, Changed);
    MakeWindow();

    QCOMPARE(m_window->geometry(), QRect(30, 40, 600, 480));
    // The colour number holds red in its lowest byte, so clRed is 0xFF, or 255.
    QCOMPARE(m_window->FontColor(), 0xFF);
    QVERIFY(m_window->MessengerMode());
    QCOMPARE(Entry(QStringLiteral("N_Message"))->text(), QStringLiteral("恢复到普通模式"));
    QVERIFY(m_window->PrivateMode());
    QVERIFY(Entry(QStringLiteral("N_StayTop"))->isChecked());
    QVERIFY(m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(SelectedGroup(), 1);
    QCOMPARE(SelectedFriend(), 2);
    QCOMPARE(m_settings.HotKey, std::string("Shift+Alt+F12"));
    QCOMPARE(m_settings.SoundPath, std::string("/tmp/声音.wav"));
    QCOMPARE(m_settings.IsSound, 0);
    // The arrival goes to the saved group.
    std::vector<std::string> hosts;
    for (const FakeChannel::Sent &sent : m_channel.sent)
        hosts.push_back(sent.host);
    QCOMPARE(hosts, (std::vector<std::string>{"10.0.0.5", "10.0.0.6"}));
    QCOMPARE(m_channel.sent.front().payload, EncodePayload(ArrivalText("PC2")));

    m_window->ShowAtStart();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(m_window->geometry(), QRect(30, 40, 600, 480));
    QCOMPARE(Child<QWidget>(QStringLiteral("Panel_List"))->width(), 180);
    QCOMPARE(Child<QWidget>(QStringLiteral("TreeV_Team"))->height(), 95);
    Destroy();
    // The whole text is compared, so the order of the keys and the spelling of clRed count as
    // well.
    QCOMPARE(SettingsOnDisk(m_settingsFile), QString::fromStdString(Changed));
    QVERIFY(m_boxes.isEmpty());
}

void MainWindowSettingsTest::newUserGetsTheDefaults()
{
    MakeWindow();
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // The centre is that of the full screen, with whole-number division: a screen of 1920 by 1080
    // puts the window at 685,315.
    const QRect centred((screen.width() - 550) / 2, (screen.height() - 450) / 2, 550, 450);
    QCOMPARE(m_window->geometry(), centred);
    QCOMPARE(SelectedGroup(), 0);
    QCOMPARE(SelectedFriend(), 0);
    // Building the window must not create the file; it appears at destruction.
    QVERIFY(!QFile::exists(m_settingsFile));
    m_window->ShowAtStart();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(Child<QWidget>(QStringLiteral("Panel_List"))->width(), 137);
    QCOMPARE(Child<QWidget>(QStringLiteral("TreeV_Team"))->height(), 73);
    Destroy();
    const QString expected = QString::fromStdString(SettingsText(
        "MinimizeAfterStartUp=0\nWindowPos=" + std::to_string(centred.x()) + ',' + std::to_string(centred.y())
            + ",550,450\nHotKey=Ctrl+Alt+Z\nTreeWidth=137\nTreeHeight=73\nFontColor=clBlack\nIsMessage=0\n"
              "IsSound=1\nSoundPath=\nIsNotify=1\n",
        "isPrivate=0\nisStayTop=0\nTeamIndex=0\nFriendIndex=0\n"));
    QCOMPARE(SettingsOnDisk(m_settingsFile), expected);
}

// The first two numbers go into the file, the next two are the selection expected from them, and
// the list holds the hosts that should hear of the arrival.
void MainWindowSettingsTest::savedSelection_data()
{
    QTest::addColumn<int>("teamIndex");
    QTest::addColumn<int>("friendIndex");
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("friendSelected");
    QTest::addColumn<QStringList>("announcedTo");

    const QStringList everyone{QStringLiteral("10.0.0.1")};
    QTest::newRow("saved group and friend") << 1 << 3 << 1 << 3
                                            << QStringList{QStringLiteral("10.0.0.5"), QStringLiteral("10.0.0.6")};
    QTest::newRow("blacklist group") << 2 << 0 << 2 << 0 << QStringList{};
    // An index without a group falls back to group 0, while the friend index is still applied
    // there: 5 and 1 become 0 and 1.
    QTest::newRow("group no longer there") << 5 << 1 << 0 << 1 << everyone;
    QTest::newRow("no group selected at exit") << -1 << 0 << 0 << 0 << everyone;
    // Friends have no such fallback: -1 stays -1, and 10 in a list of three entries selects
    // nothing either.
    QTest::newRow("no friend selected at exit") << 0 << -1 << 0 << -1 << everyone;
    QTest::newRow("friend beyond the list") << 0 << 10 << 0 << -1 << everyone;
}

void MainWindowSettingsTest::savedSelection()
{
    QFETCH(int, teamIndex);
    QFETCH(int, friendIndex);
    QFETCH(int, group);
    QFETCH(int, friendSelected);
    QFETCH(QStringList, announcedTo);
    // Just the two selection keys are given, so this also covers a file in which the other keys
    // are missing.
    WriteFile(m_settingsFile, SettingsText("", "TeamIndex=" + std::to_string(teamIndex) + "\nFriendIndex="
                                                   + std::to_string(friendIndex) + "\n"));
    MakeWindow();
    QCOMPARE(SelectedGroup(), group);
    QCOMPARE(SelectedFriend(), friendSelected);
    QStringList hosts;
    for (const FakeChannel::Sent &sent : m_channel.sent)
        hosts << QString::fromStdString(sent.host);
    QCOMPARE(hosts, announcedTo);
    Destroy();
    const QString written = SettingsOnDisk(m_settingsFile);
    // The corrected selection is what gets saved: a file with TeamIndex=5 comes back with 0.
    QCOMPARE(Key(written, QStringLiteral("TeamIndex")), QString::number(group));
    QCOMPARE(Key(written, QStringLiteral("FriendIndex")), QString::number(friendSelected));
}

// Colour names carry the prefix cl, as in clRed, so "red" is not one. The window goes on with
// black, reports no failure in its state and saves clBlack.
void MainWindowSettingsTest::colourTextThatIsNoColourKeepsBlack()
{
    WriteFile(m_settingsFile, SettingsText("FontColor=red\nIsMessage=0\n", "TeamIndex=1\n"));
    MakeWindow();
    QCOMPARE(m_window->FontColor(), 0);
    QCOMPARE(Entry(QStringLiteral("N_Message"))->text(), QStringLiteral("切换到信使模式"));
    QCOMPARE(SelectedGroup(), 1); // the later steps ran
    Destroy();
    QCOMPARE(Key(SettingsOnDisk(m_settingsFile), QStringLiteral("FontColor")), QStringLiteral("clBlack"));
}

void MainWindowSettingsTest::readFailureEndsAndWritesNothing()
{
    // The empty TreeWidth is what stops the reading. HotKey stands before it and is already stored
    // as text, while FontColor stands behind it and is not reached.
    const std::string damaged = SettingsText("MinimizeAfterStartUp=0\nWindowPos=30,40,600,480\nHotKey=^Q\n"
                                             "TreeWidth=\nTreeHeight=95\nFontColor=clRed\n",
                                             "TeamIndex=1\n");
    WriteFile(m_settingsFile, damaged);
    const QByteArray before = FileBytes(m_settingsFile);
    MakeWindow();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes.front().kind, MsgDlg::BoxKind::Error);
    QCOMPARE(m_boxes.front().text, QStringLiteral("数据读取错误，请重新启动该应用程序！"));
    QVERIFY(m_window->endRequested());
    QCOMPARE(m_settings.HotKey, std::string("^Q"));
    QCOMPARE(m_settings.TreeWidth, 0);
    QCOMPARE(m_settings.FontColorText, std::string());
    Destroy();
    // The raw bytes are compared, so the damaged file must stay exactly as it was, even though the
    // window was built and destroyed.
    QCOMPARE(FileBytes(m_settingsFile), before);
    QCOMPARE(m_boxes.size(), 1);
}

void MainWindowSettingsTest::unwritableFileIsReportedAtExit()
{
    WriteFile(m_settingsFile, Changed);
    QVERIFY(QFile(m_settingsFile).setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    MakeWindow();
    QVERIFY(!m_window->endRequested());
    QVERIFY(m_boxes.isEmpty());
    // Changes one setting, so that the contents to be saved differ from the file and the
    // comparison at the end proves that nothing was written.
    Entry(QStringLiteral("N_private"))->trigger();
    Destroy();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes.front().kind, MsgDlg::BoxKind::Error);
    QCOMPARE(m_boxes.front().text, QStringLiteral("Unable to write to ") + m_settingsFile);
    QCOMPARE(SettingsOnDisk(m_settingsFile), QString::fromStdString(Changed));
}

// Splitters that were never laid out have no useful sizes to read, so 180 and 95 must survive from
// the file.
void MainWindowSettingsTest::neverShownWindowKeepsItsPanelSizes()
{
    WriteFile(m_settingsFile, Changed);
    MakeWindow();
    Destroy();
    QCOMPARE(SettingsOnDisk(m_settingsFile), QString::fromStdString(Changed));
}

void MainWindowSettingsTest::userChangesAreCollected()
{
    WriteFile(m_settingsFile, Changed);
    MakeWindow();
    m_window->ShowAtStart();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->setGeometry(50, 60, 700, 500);
    auto *top = Child<QSplitter>(QStringLiteral("Panel_Top"));
    // The new sizes add up to the old total, so the splitter has no reason to rescale them: a
    // total of 693 becomes 543 and 150.
    const int total = top->sizes().at(0) + top->sizes().at(1);
    top->setSizes({total - 150, 150});
    // These three are on in Changed, so one trigger each turns them off and the file must then say
    // 0.
    Entry(QStringLiteral("N_private"))->trigger();
    Entry(QStringLiteral("N_StayTop"))->trigger();
    Entry(QStringLiteral("N_Message"))->trigger();
    auto *tree = Child<QTreeWidget>(QStringLiteral("TreeV_Team"));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(tree->topLevelItem(0)).center());
    QTRY_COMPARE(SelectedGroup(), 0);
    Destroy();
    const QString written = SettingsOnDisk(m_settingsFile);
    QCOMPARE(Key(written, QStringLiteral("WindowPos")), QStringLiteral("50,60,700,500"));
    QCOMPARE(Key(written, QStringLiteral("TreeWidth")), QStringLiteral("150"));
    QCOMPARE(Key(written, QStringLiteral("TreeHeight")), QStringLiteral("95"));
    QCOMPARE(Key(written, QStringLiteral("IsMessage")), QStringLiteral("0"));
    QCOMPARE(Key(written, QStringLiteral("isPrivate")), QStringLiteral("0"));
    QCOMPARE(Key(written, QStringLiteral("isStayTop")), QStringLiteral("0"));
    QCOMPARE(Key(written, QStringLiteral("TeamIndex")), QStringLiteral("0"));
    // The saved friend was 2; opening another group moves the selection to its first entry.
    QCOMPARE(Key(written, QStringLiteral("FriendIndex")), QStringLiteral("0"));
    QCOMPARE(Key(written, QStringLiteral("MinimizeAfterStartUp")), QStringLiteral("0"));
}

void MainWindowSettingsTest::maximisedAtExitKeepsTheBoundsFromBefore_data()
{
    QTest::addColumn<bool>("byTitleDoubleClick");
    QTest::newRow("maximise command") << false;
    QTest::newRow("title double click") << true;
}

void MainWindowSettingsTest::maximisedAtExitKeepsTheBoundsFromBefore()
{
    QFETCH(bool, byTitleDoubleClick);
    WriteFile(m_settingsFile, Changed);
    MakeWindow();
    m_window->ShowAtStart();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->setGeometry(70, 80, 640, 470);
    if (byTitleDoubleClick)
        QTest::mouseDClick(m_window.get(), Qt::LeftButton, {}, QPoint(200, 10));
    else
        m_window->showMaximized();
    QTRY_VERIFY(m_window->isMaximized());
    // State and bounds may change at different moments. Waiting for both makes sure the window
    // really has other bounds when it is destroyed, or the comparison below would prove nothing.
    QTRY_VERIFY(m_window->geometry() != QRect(70, 80, 640, 470));
    Destroy();
    const QString written = SettingsOnDisk(m_settingsFile);
    QCOMPARE(Key(written, QStringLiteral("WindowPos")), QStringLiteral("70,80,640,470"));
    // 2 stands for maximised, 1 for minimised and 0 for normal.
    QCOMPARE(Key(written, QStringLiteral("MinimizeAfterStartUp")), QStringLiteral("2"));
}

void MainWindowSettingsTest::startsMaximisedAndRestoresToTheSavedBounds()
{
    std::string text = Changed;
    // 22 is the length of the text being replaced: 20 letters, the equals sign and one digit.
    text.replace(text.find("MinimizeAfterStartUp=0"), 22, "MinimizeAfterStartUp=2");
    WriteFile(m_settingsFile, text);
    MakeWindow();
    QCOMPARE(m_settings.TrackedWindowState, 2);
    m_window->ShowAtStart();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_VERIFY(m_window->isMaximized());
    QCOMPARE(Child<QWidget>(QStringLiteral("Panel_List"))->width(), 180);
    m_window->showNormal();
    QTRY_COMPARE(m_window->geometry(), QRect(30, 40, 600, 480));
    // The state is tracked while the window lives, so restoring it turns the 2 from the file into
    // 0, and the file ends up equal to Changed.
    QCOMPARE(m_settings.TrackedWindowState, 0);
    Destroy();
    QCOMPARE(SettingsOnDisk(m_settingsFile), QString::fromStdString(Changed));
}

void MainWindowSettingsTest::hiddenAtStartStaysOutOfTheWay()
{
    std::string text = Changed;
    text.replace(text.find("MinimizeAfterStartUp=0"), 22, "MinimizeAfterStartUp=1");
    WriteFile(m_settingsFile, text);
    MakeWindow();
    m_window->ShowAtStart();
    QTRY_VERIFY(m_window->isMinimized());
    QCOMPARE(m_settings.TrackedWindowState, 1);
    Destroy();
    QCOMPARE(SettingsOnDisk(m_settingsFile), QString::fromStdString(text));
}

// An item's rectangle is relative to the viewport, but the click goes to the native window, hence
// the mapping. The window must have been shown, as it has no handle before that.
void MainWindowSettingsTest::RightClick(QAbstractItemView *view, const QRect &itemRect)
{
    // Through the window, as the platform reports it: the press, then the
    // context menu event.
    const QPoint at = view->viewport()->mapTo(m_window.get(), itemRect.center());
    QTest::mouseClick(m_window->windowHandle(), Qt::RightButton, {}, at);
}

void MainWindowSettingsTest::rightClickKeepsGroupSelection()
{
    MakeWindow();
    m_window->ShowAtStart();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *tree = Child<QTreeWidget>(QStringLiteral("TreeV_Team"));
    auto *list = Child<QListWidget>(QStringLiteral("List_Friends"));
    QCOMPARE(SelectedGroup(), 0);
    // Group 0 has 3 friends and group 1 has 4, so an unchanged count shows that the right click
    // did not open the other group.
    const int friends = list->count();

    RightClick(tree, tree->visualItemRect(tree->topLevelItem(1)));
    auto *menu = Child<QMenu>(QStringLiteral("Menu_Team"));
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(SelectedGroup(), 0);
    // Checked besides the selection because a press can move the current item without selecting
    // it.
    QCOMPARE(tree->currentItem(), tree->topLevelItem(0));
    QCOMPARE(list->count(), friends);
    menu->close();

    // The left button still selects.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(tree->topLevelItem(1)).center());
    QTRY_COMPARE(SelectedGroup(), 1);
    QCOMPARE(list->count(), 4);
}

void MainWindowSettingsTest::rightClickKeepsFriendSelection()
{
    MakeWindow();
    m_window->ShowAtStart();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *list = Child<QListWidget>(QStringLiteral("List_Friends"));
    QCOMPARE(SelectedFriend(), 0);

    // Row 2 is used because row 0 is already selected and could not show a change.
    RightClick(list, list->visualItemRect(list->item(2)));
    auto *menu = Child<QMenu>(QStringLiteral("Menu_Set"));
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(SelectedFriend(), 0);
    QCOMPARE(SelectedGroup(), 0);
    menu->close();
}

QTEST_MAIN(MainWindowSettingsTest)
#include "mainwindow_settings_test.moc"
