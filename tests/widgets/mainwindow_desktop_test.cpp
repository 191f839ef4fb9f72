/*
 * Drives the main window through fakes of its desktop services and checks what it asks of them.
 * Each test first prepares the fakes or the settings file, then calls MakeWindow, because the
 * window takes both up as it is made. News comes in through the fake channel, and clicks, hotkeys
 * and notification clicks by calling the callbacks on the fakes. The outcome is read from the
 * window's visibility, the blink timer, the fakes' records and TrackedWindowState, which is 0
 * while the window shows and 1 while it is hidden or minimised. Message boxes are answered by
 * script, except where a test needs a real one open.
 */
#include "app/FirstPaint.h"
#include "app/Unit_main.h"
#include "controls/MsgDlg.h"
#include "messaging/Protocol.h"
#include "modal.h"
#include "settings/HotKeyEdit.h"
#include "settings/Unit_Ini.h"
#include "tests/unit/chat_fakes.h"
#include "tests/unit/desktop_fakes.h"
#include "util/ProgramFolder.h"

#include <QAction>
#include <QTextEdit>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// The combination in force when the settings file names none; CtrlAltX is the other one the tests
// use.
constexpr HotKeyCombination CtrlAltZ{'Z', MOD_CONTROL | MOD_ALT};
constexpr HotKeyCombination CtrlAltX{'X', MOD_CONTROL | MOD_ALT};

using Icon = TrayService::Icon;

// Draws nothing and counts its paint events, so a test can tell whether a frame has come yet.
class CountedPaints : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }
};

} // namespace

// The main window with the desktop's services: tray, global hotkey, sound.
class MainWindowDesktopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void hotKeyRegisteredAtStartAndReleasedAtExit();
    void refusedHotKeyAtStartIsToldOnce();
    void hotKeyPress_data();
    void hotKeyPress();
    void trayClicks_data();
    void trayClicks();
    void escapeHidesIntoTheTray_data();
    void escapeHidesIntoTheTray();
    void newsBlinksUntilShown();
    void notifications_data();
    void notifications();
    void notificationClickBringsTheWindowBack();
    void exportedMenuWaitsForTheBox();
    void portTakenIsShownAndRetried();
    void comingBackFromTheTray_data();
    void comingBackFromTheTray();
    void alertSound_data();
    void alertSound();
    void optionsFromTheMenu();
    void startHiddenShowsOnlyTheIcon_data();
    void startHiddenShowsOnlyTheIcon();
    void workAfterFirstPaintRunsOnceAfterTheFrame();

private:
    void MakeWindow();
    void Show();
    void Deliver(const std::string &text);
    // Esc, wherever the focus is.
    void Escape();
    // Runs action while a modal box of the program is open.
    void WhileBoxOpen(const std::function<void()> &action);

    QTemporaryDir m_folder;
    QString m_settingsFile;
    // The one fake that init does not reset. A test that changes how it behaves has to put it
    // back.
    FakeChannel m_channel;
    FakeTray m_tray;
    FakeHotkeys m_hotkeys;
    FakeSound m_sound;
    FakeNotifications m_notifications;
    SettingsVariables m_settings;
    // Declared after the fakes and so destroyed before them, as the window still calls them on its
    // way out.
    std::unique_ptr<TForm_main> m_window;
    // The text of each box answered by script, in the order they came.
    QStringList m_boxes;
};

void MainWindowDesktopTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // Friend.dat is named without a folder, so the current directory has to be the temporary one.
    QVERIFY(QDir::setCurrent(m_folder.path()));
    m_settingsFile = m_folder.filePath(QStringLiteral("Mirelo_Chat.ini"));
}

void MainWindowDesktopTest::init()
{
    m_boxes.clear();
    // Answers OK at once and opens nothing. A real box would stop the test in its own event loop
    // with nobody to close it.
    MsgDlg::SetScriptedAnswerer([this](const MsgDlg::BoxRequest &request) {
        m_boxes << request.text;
        return IDOK;
    });
    // The fakes also hold the callbacks a window has set, so they may be replaced only while there
    // is no window; cleanup has seen to that.
    m_tray = FakeTray();
    m_hotkeys = FakeHotkeys();
    m_sound = FakeSound();
    m_notifications = FakeNotifications();
    m_settings = {};
}

void MainWindowDesktopTest::cleanup()
{
    // First of all, since the window gives back its hotkey and tray icon as it goes, and needs the
    // fakes for it.
    m_window.reset();
    MsgDlg::SetScriptedAnswerer({});
    QFile::remove(m_settingsFile);
    QFile::remove(QStringLiteral("Friend.dat"));
}

// Whatever should differ from the defaults, such as the settings file, a taken hotkey or a missing
// tray, has to be in place before this call.
void MainWindowDesktopTest::MakeWindow()
{
    MainWindowServices services{&m_channel, [] { return std::string("PC2"); }, {}, &m_settings,
                                m_settingsFile.toStdString(), &m_tray, &m_hotkeys, &m_sound};
    services.notifications = &m_notifications;
    m_window = std::make_unique<TForm_main>(services);
}

void MainWindowDesktopTest::Show()
{
    m_window->show();
    m_window->activateWindow();
    // Waits for the window to be active, not just visible: the tests of "in front" and the keys
    // sent afterwards depend on it.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void MainWindowDesktopTest::Escape()
{
    // Sent to the child with the focus if there is one, so the key takes the way through the
    // widgets that a real one takes.
    QWidget *focus = m_window->focusWidget();
    QTest::keyClick(focus ? focus : m_window.get(), Qt::Key_Escape);
}

void MainWindowDesktopTest::Deliver(const std::string &text)
{
    m_channel.incoming = EncodePayload(text);
    // The size is that of the encoded bytes, not of the text. The window handles the message
    // inside this call, so the tests can check right after it.
    m_channel.OnDataReceived(static_cast<int>(m_channel.incoming.size()), "10.0.0.1", 80);
}

// ShowInfo blocks until its box closes, so the action is planned beforehand and runs inside the
// box's event loop. The box is rejected afterwards, or the call would never return. The scripted
// answerer stays off for the rest of the test; init sets it again.
void MainWindowDesktopTest::WhileBoxOpen(const std::function<void()> &action)
{
    MsgDlg::SetScriptedAnswerer({});
    WhenModalShown([action](QWidget *box) {
        action();
        static_cast<QDialog *>(box)->reject();
    });
    ::ShowInfo(QStringLiteral("modal"));
}

void MainWindowDesktopTest::hotKeyRegisteredAtStartAndReleasedAtExit()
{
    MakeWindow();
    // There is no settings file here, so this is the default combination, and it is written back
    // into the settings as well.
    QCOMPARE(m_hotkeys.Combinations(), std::vector<HotKeyCombination>{CtrlAltZ});
    QCOMPARE(m_settings.HotKeyVk, std::uint16_t('Z'));
    QCOMPARE(m_settings.HotKeyModifiers, MOD_CONTROL | MOD_ALT);
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(m_tray.shown);
    QCOMPARE(m_tray.Current(), (FakeTray::State{Icon::Application, "Mirelo Chat"}));
    // Destroyed here and not in cleanup, so that the release can be checked.
    m_window.reset();
    QVERIFY(m_hotkeys.registered.empty());
    QVERIFY(!m_tray.shown);
}

void MainWindowDesktopTest::refusedHotKeyAtStartIsToldOnce()
{
    // Has to be there before the window is made, because the registering happens then.
    m_hotkeys.taken.insert({'Z', 3});
    MakeWindow();
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes.front().startsWith(QStringLiteral("快捷键注册失败：Ctrl+Alt+Z")), qPrintable(m_boxes.front()));
    QVERIFY(m_hotkeys.registered.empty());
    // The refused combination stays in the settings; only the registration is missing.
    QCOMPARE(m_settings.HotKey, std::string("Ctrl+Alt+Z"));
}

void MainWindowDesktopTest::hotKeyPress_data()
{
    QTest::addColumn<bool>("matching");
    QTest::addColumn<bool>("boxOpen");
    QTest::addColumn<bool>("shown");

    QTest::newRow("registered combination") << true << false << true;
    // A press can name a combination other than the current one; the window must compare and not
    // act on just any press.
    QTest::newRow("another combination still registered") << false << false << false;
    QTest::newRow("while a box is open") << true << true << false;
}

void MainWindowDesktopTest::hotKeyPress()
{
    QFETCH(bool, matching);
    QFETCH(bool, boxOpen);
    QFETCH(bool, shown);

    MakeWindow();
    Show();
    Escape();
    QTRY_VERIFY(!m_window->isVisible());
    // Starts the blinking, so that the timer shows whether the press really brought the window
    // back: it stops exactly when the window shows.
    Deliver("0/PC1对大家说：hi");
    const auto press = [&] { m_hotkeys.OnHotKey(matching ? CtrlAltZ : CtrlAltX); };
    if (boxOpen)
        WhileBoxOpen(press);
    else
        press();
    QCOMPARE(m_window->isVisible(), shown);
    QCOMPARE(m_window->findChild<QTimer *>(QStringLiteral("Timer_Tray"))->isActive(), !shown);
    // A press without effect must leave the tracked state at 1 too.
    QCOMPARE(m_settings.TrackedWindowState, shown ? 0 : 1);
}

void MainWindowDesktopTest::trayClicks_data()
{
    QTest::addColumn<TrayService::Click>("click");
    QTest::addColumn<bool>("boxOpen");

    using Click = TrayService::Click;
    QTest::newRow("double click") << Click::DoubleClick << false;
    QTest::newRow("StatusNotifier activation") << Click::Activate << false;
    QTest::newRow("right button") << Click::RightButton << false;
    QTest::newRow("double click while a box is open") << Click::DoubleClick << true;
    QTest::newRow("StatusNotifier activation while a box is open") << Click::Activate << true;
    QTest::newRow("right button while a box is open") << Click::RightButton << true;
}

void MainWindowDesktopTest::trayClicks()
{
    QFETCH(TrayService::Click, click);
    QFETCH(bool, boxOpen);
    // The right button opens the menu, the two other clicks bring the window. An open box holds
    // back both.
    const bool showing = click != TrayService::Click::RightButton;

    MakeWindow();
    Show();
    Escape();
    QTRY_VERIFY(!m_window->isVisible());
    auto *menu = m_window->findChild<QMenu *>(QStringLiteral("Menu_Tray"));
    // The default action is the entry drawn in bold, the same thing a double click does.
    QCOMPARE(menu->defaultAction()->text(), QStringLiteral("查看留言"));
    const auto clickIcon = [&] { m_tray.OnClick(click); };
    if (boxOpen)
        WhileBoxOpen(clickIcon);
    else
        clickIcon();
    QCOMPARE(m_window->isVisible(), showing && !boxOpen);
    QCOMPARE(menu->isVisible(), !showing && !boxOpen);
    // An open popup would otherwise reach into the next test.
    menu->hide();
}

void MainWindowDesktopTest::escapeHidesIntoTheTray_data()
{
    QTest::addColumn<bool>("trayHost");
    QTest::newRow("tray host") << true;
    QTest::newRow("no tray host") << false;
}

void MainWindowDesktopTest::escapeHidesIntoTheTray()
{
    QFETCH(bool, trayHost);
    m_tray.available = trayHost;
    MakeWindow();
    Show();
    Escape();
    if (trayHost) {
        // With an icon to come back by, the window disappears altogether.
        QTRY_VERIFY(!m_window->isVisible());
    } else {
        // With no tray host there would be no icon to click, so the window is only minimised. The
        // short wait gives a late hide the chance to show itself.
        QTRY_VERIFY(m_window->isMinimized());
        QTest::qWait(50);
        QVERIFY(m_window->isVisible());
    }
    QCOMPARE(m_settings.TrackedWindowState, 1);
}

void MainWindowDesktopTest::newsBlinksUntilShown()
{
    MakeWindow();
    Show();
    auto *timer = m_window->findChild<QTimer *>(QStringLiteral("Timer_Tray"));
    // Nothing blinks while the window shows.
    Deliver("0/PC1对大家说：seen");
    QVERIFY(!timer->isActive());

    Escape();
    QTRY_VERIFY(!m_window->isVisible());
    QVERIFY(!timer->isActive());
    // A call without any chat text counts as news as well.
    Deliver("SysCmd:gonline-PC5");
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 1000);
    // The icon changes on each tick of a second, so both pictures are waited for in turn; two
    // seconds leave room for a tick just missed.
    QTRY_COMPARE_WITH_TIMEOUT(m_tray.Current(), (FakeTray::State{Icon::Application, "有人Call 你"}), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(m_tray.Current(), (FakeTray::State{Icon::Blank, "有人Call 你"}), 2000);

    // Showing the window has to end three things at once: the timer, the blank picture and the
    // tip's text.
    m_window->findChild<QAction *>(QStringLiteral("N_Show"))->trigger();
    QVERIFY(!timer->isActive());
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_tray.Current(), (FakeTray::State{Icon::Application, "Mirelo Chat"}));
}

void MainWindowDesktopTest::portTakenIsShownAndRetried()
{
    // Starts from a fresh channel, since earlier tests may have left messages in it.
    m_channel = FakeChannel();
    m_channel.receiveProblem = "UDP 端口 80 被其他程序占用";
    MakeWindow();
    auto *retry = m_window->findChild<QTimer *>(QStringLiteral("Timer_Receive"));
    const auto transcript = [this] {
        return m_window->findChild<QTextEdit *>(QStringLiteral("Chat_Content"))->toPlainText();
    };
    // The failure is found while the window is made, so the timer already runs and the line is
    // already there.
    QVERIFY(retry->isActive());
    QCOMPARE(retry->interval(), 10000);
    QVERIFY(transcript().contains(QStringLiteral("***收不到消息：UDP 端口 80 被其他程序占用，每 10 秒重试一次")));
    const FakeTray::State problem{Icon::Application, "Mirelo Chat：收不到消息（UDP 端口 80 被其他程序占用）"};
    QCOMPARE(m_tray.Current(), problem);

    // Called directly instead of waiting ten seconds. The port is still taken: the timer, the tray
    // text and the transcript must stay as they were.
    m_window->RetryReceiving();
    QVERIFY(retry->isActive());
    QCOMPARE(m_tray.Current(), problem);
    QVERIFY(!transcript().contains(QStringLiteral("现在可以收到消息了")));

    // Now the retry succeeds, and that has to stop the timer, clear the tray text and be told
    // exactly once.
    m_channel.portFree = true;
    m_window->RetryReceiving();
    QVERIFY(!retry->isActive());
    QCOMPARE(m_tray.Current(), (FakeTray::State{Icon::Application, "Mirelo Chat"}));
    QCOMPARE(transcript().count(QStringLiteral("***现在可以收到消息了")), 1);
    QCOMPARE(m_channel.retries, 2);
    // Gives the tests that follow a working channel, as init leaves this fake alone.
    m_channel = FakeChannel();
}

void MainWindowDesktopTest::comingBackFromTheTray_data()
{
    QTest::addColumn<bool>("fromAnotherCopy");
    QTest::newRow("查看留言") << false;
    QTest::newRow("another copy") << true;
}

// Another copy started while the window hides does what 查看留言 does.
void MainWindowDesktopTest::comingBackFromTheTray()
{
    QFETCH(bool, fromAnotherCopy);
    MakeWindow();
    Show();
    Escape();
    QTRY_VERIFY(!m_window->isVisible());
    // Makes the icon blink first, so both ways back have something to stop.
    Deliver("0/PC1对大家说：hi");
    if (fromAnotherCopy)
        m_window->ShowFromElsewhere();
    else
        m_window->findChild<QAction *>(QStringLiteral("N_Show"))->trigger();
    QTRY_VERIFY(m_window->isVisible());
    // Both ways must end in the same state: no blinking, the plain icon and the tracked state back
    // at 0.
    QVERIFY(!m_window->findChild<QTimer *>(QStringLiteral("Timer_Tray"))->isActive());
    QCOMPARE(m_tray.Current(), (FakeTray::State{Icon::Application, "Mirelo Chat"}));
    QCOMPARE(m_settings.TrackedWindowState, 0);
}

void MainWindowDesktopTest::notifications_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("shown");

    QTest::newRow("hidden") << "" << true << true;
    QTest::newRow("hidden, notifications off") << "IsNotify=0\n" << true << false;
    QTest::newRow("window in front") << "" << false << false;
}

// Only chat messages are notified, as plain text (the service gives the body
// the form its server needs), and only while the window is away.
void MainWindowDesktopTest::notifications()
{
    QFETCH(QString, settings);
    QFETCH(bool, hidden);
    QFETCH(bool, shown);
    QFile file(m_settingsFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The settings are read when the window is made, so the file is closed before that. An empty
    // addition leaves just the section's name and thereby the defaults.
    file.write("[General Option]\n" + settings.toUtf8());
    file.close();
    MakeWindow();
    Show();
    if (hidden) {
        Escape();
        QTRY_VERIFY(!m_window->isVisible());
    }
    // News of a member makes the icon blink but must not be notified; with the chat message after
    // it, one notification is expected, not two.
    Deliver("SysCmd:gonline-PC5");
    Deliver("0/PC1对大家说：a<b>&c");
    // The line is split after the colon into summary and body, and the tags and the & pass through
    // unescaped.
    const std::vector<NotificationText> expected{{"PC1对大家说：", "a<b>&c"}};
    QCOMPARE(m_notifications.shown, shown ? expected : std::vector<NotificationText>{});
}

// The click brings the window back as 查看留言 does; the window's return
// takes the notification away.
void MainWindowDesktopTest::notificationClickBringsTheWindowBack()
{
    MakeWindow();
    Show();
    Escape();
    QTRY_VERIFY(!m_window->isVisible());
    Deliver("0/PC1对大家说：hi");
    auto *timer = m_window->findChild<QTimer *>(QStringLiteral("Timer_Tray"));
    QVERIFY(timer->isActive());
    QCOMPARE(m_notifications.shown.size(), std::size_t(1));
    // What the notification service calls when the user clicks.
    m_notifications.OnActivated();
    QVERIFY(m_window->isVisible());
    QVERIFY(!timer->isActive());
    QCOMPARE(m_tray.Current(), (FakeTray::State{Icon::Application, "Mirelo Chat"}));
    // Closed once, by the window's return.
    QCOMPARE(m_notifications.closed, 1);
}

// A panel shows the exported menu, and a notification is clicked, while a
// box of the program is open: nothing happens, as with the icon's clicks.
void MainWindowDesktopTest::exportedMenuWaitsForTheBox()
{
    MakeWindow();
    Show();
    Escape();
    QTRY_VERIFY(!m_window->isVisible());
    WhileBoxOpen([this] {
        // Both are tried inside the same box; either of them alone would bring the window back if
        // it did not look for the box.
        m_window->findChild<QAction *>(QStringLiteral("N_Show"))->trigger();
        m_notifications.OnActivated();
    });
    QVERIFY(!m_window->isVisible());
    // The very same action works once the box is gone, which shows that the box was what held it
    // back.
    m_window->findChild<QAction *>(QStringLiteral("N_Show"))->trigger();
    QVERIFY(m_window->isVisible());
}

void MainWindowDesktopTest::alertSound_data()
{
    QTest::addColumn<QString>("settings");
    // The files for one message; the test delivers two.
    QTest::addColumn<QStringList>("played");

    const QString folder = DataFolder();
    QTest::newRow("default file") << "" << QStringList{folder + QStringLiteral("/Alter.WAV")};
    QTest::newRow("chosen file") << "SoundPath=/home/u/ding.wav\n" << QStringList{QStringLiteral("/home/u/ding.wav")};
    QTest::newRow("sound off") << "IsSound=0\n" << QStringList();
}

void MainWindowDesktopTest::alertSound()
{
    QFETCH(QString, settings);
    QFETCH(QStringList, played);

    QFile file(m_settingsFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[General Option]\n" + settings.toUtf8());
    file.close();
    MakeWindow();
    Deliver("0/PC1对大家说：hi");
    // News of a member leaving sounds like a chat message does. With sound off the list is empty,
    // and twice empty is still empty.
    Deliver("SysCmd:notonline-PC5");
    QStringList heard;
    for (const std::string &f : m_sound.played)
        heard << QString::fromStdString(f);
    QCOMPARE(heard, played + played);
}

void MainWindowDesktopTest::optionsFromTheMenu()
{
    MakeWindow();
    Show();
    std::uint16_t shown = 0;
    QString name;
    // Planned before the menu entry is triggered, because trigger does not return until the dialog
    // has closed.
    WhenModalShown([&](QWidget *dialog) {
        name = dialog->objectName();
        auto *hotKey = dialog->findChild<THotKeyEdit *>(QStringLiteral("HotKey_Q"));
        shown = hotKey->value();
        // Typed into the field like a user's key press; Return on the dialog then accepts it.
        QTest::keyClick(hotKey, Qt::Key_X, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    m_window->findChild<QAction *>(QStringLiteral("N_Set"))->trigger();
    QCOMPARE(name, QStringLiteral("Form_Set"));
    // The key stands in the low byte: 'Z' is 0x5A, so the field holds 0xC05A.
    QCOMPARE(shown, std::uint16_t(0xC000 | 'Z'));
    QCOMPARE(m_settings.HotKey, std::string("Ctrl+Alt+X"));
    // The list has just the new combination, so the old one was released and not merely joined by
    // another.
    QCOMPARE(m_hotkeys.Combinations(), std::vector<HotKeyCombination>{CtrlAltX});
    m_hotkeys.OnHotKey(CtrlAltX);
    QVERIFY(m_window->isVisible());
}

void MainWindowDesktopTest::startHiddenShowsOnlyTheIcon_data()
{
    QTest::addColumn<bool>("trayHost");
    QTest::newRow("tray host") << true;
    QTest::newRow("no tray host") << false;
}

void MainWindowDesktopTest::startHiddenShowsOnlyTheIcon()
{
    QFETCH(bool, trayHost);
    m_tray.available = trayHost;
    QFile file(m_settingsFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Asks for the hidden start, which ShowAtStart then follows.
    file.write("[General Option]\nMinimizeAfterStartUp=1\n");
    file.close();
    MakeWindow();
    m_window->ShowAtStart();
    QCOMPARE(m_settings.TrackedWindowState, 1);
    if (trayHost) {
        // The wait gives a window that shows itself late the time to do so.
        QTest::qWait(50);
        QVERIFY(!m_window->isVisible());
        // Each case comes back by the means it has: the icon with a tray host, the hotkey without
        // one.
        m_tray.OnClick(TrayService::Click::DoubleClick);
    } else {
        QTRY_VERIFY(m_window->isMinimized());
        m_hotkeys.OnHotKey(CtrlAltZ);
    }
    QVERIFY(m_window->isVisible());
    // Visible is not enough: a minimised window counts as visible in Qt, so this is asked
    // separately.
    QVERIFY(!m_window->isMinimized());
    QCOMPARE(m_settings.TrackedWindowState, 0);
}

// The tray icon waits on this at start: it must not come before the frame,
// nor twice.
void MainWindowDesktopTest::workAfterFirstPaintRunsOnceAfterTheFrame()
{
    CountedPaints window;
    std::vector<int> paintsSeen;
    // Notes how many paints there had been at the moment the work ran, which gives both its time
    // and how often it ran.
    AfterFirstPaint(window, [&] { paintsSeen.push_back(window.paints); });
    window.show();
    // show() alone must not run the work; the frame has not been drawn yet.
    QVERIFY(paintsSeen.empty());
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(paintsSeen.size(), std::size_t{1});
    QVERIFY(paintsSeen.front() >= 1);
    // Forces another paint, and the wait lets anything it queued run. The count must still be one.
    window.repaint();
    QTest::qWait(50);
    QCOMPARE(paintsSeen.size(), std::size_t{1});
}

QTEST_MAIN(MainWindowDesktopTest)
#include "mainwindow_desktop_test.moc"
