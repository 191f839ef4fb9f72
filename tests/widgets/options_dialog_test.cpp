/*
 * Drives the options dialog through its named child widgets with clicks, keys and text, then
 * checks the settings, the registered hotkeys and the messages. For each data row init builds a
 * new dialog over fresh fakes, and a scripted answerer collects message texts in m_infos instead
 * of opening boxes. A test that changes the settings or the fakes afterwards calls Fill to bring
 * the change into the controls. Pages are checked when they are left as well as on OK, and leaving
 * the hotkey page can already change registrations and even the stored key, which Cancel does not
 * undo.
 */
#include "../unit/desktop_fakes.h"
#include "controls/MsgDlg.h"
#include "modal.h"
#include "whole_text.h"
#include "settings/GlobalHotKey.h"
#include "settings/HotKeyEdit.h"
#include "settings/Unit_Set.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A combination is one 16-bit word: modifier bits at the top, the virtual key code in the low
// byte.
constexpr std::uint16_t Shift = 0x2000;
constexpr std::uint16_t Ctrl = 0x4000;
constexpr std::uint16_t Alt = 0x8000;
// 0x4000 | 0x8000 | 0x5A gives 0xC05A, the value that init stores and many rows expect to find
// unchanged.
constexpr std::uint16_t CtrlAltZ = Ctrl | Alt | 'Z';
constexpr std::uint16_t CtrlAltX = Ctrl | Alt | 'X';

const QString Taken = QStringLiteral("该快捷键正在被其他应用程序使用，请重新设置！");

// The registered combinations as "X,Z".
QString Registered(const FakeHotkeys &hotkeys)
{
    QStringList keys;
    // Registration uses its own modifier numbers, where 3 is Ctrl and Alt together. Another
    // modifier set prints as "?", so a wrong registration cannot pass for the right letter.
    for (const HotKeyCombination &c : hotkeys.Combinations())
        keys << (c.modifiers == 3 ? QString(QChar(c.vk)) : QStringLiteral("?"));
    return keys.join(QLatin1Char(','));
}

} // namespace

// QtTest runs a slot once for each row of the slot with the same name plus _data, with init and
// cleanup around each row, so rows do not inherit a dialog or settings.
class OptionsDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void layoutCaptionsAndNames();
    void stateTable_data();
    void stateTable();
    void hotKeyControl_data();
    void hotKeyControl();
    void soundPage_data();
    void soundPage();
    void checkSoundEnablesThePath();
    void notificationsCheckBox_data();
    void notificationsCheckBox();
    void emptySoundPathProposesTheSoundFolder();
    void everyLabelShowsItsWholeText();
    void captionFollowsThePage();
    void lanPageKeepsTheRanges_data();
    void lanPageKeepsTheRanges();
    void filePageKeepsTheFolderAndAutoReceive();
    void browseChoosesAFile_data();
    void browseChoosesAFile();
    void withoutGlobalHotKeysTheUserGetsThrough();

private:
    // Finds a child by type and object name, so renaming a widget in the dialog breaks the tests
    // here. Callers use the result unchecked; the warning puts the missing name in the log first.
    template <typename T>
    T *Child(const QString &name) const
    {
        T *child = m_dialog->findChild<T *>(name);
        if (!child)
            qWarning("no child %s", qPrintable(name));
        return child;
    }
    void ClickTab(int index);

    // Lives as long as the test object, so files made for one row are still there for the next.
    QTemporaryDir m_folder;
    FakeHotkeys m_hotkeys;
    FakeSettings m_settings;
    std::unique_ptr<GlobalHotKey> m_hotKey;
    // Declared after the folder, settings and hotkey object it is built from, so it is destroyed
    // before them.
    std::unique_ptr<TForm_Set> m_dialog;
    // Message texts in the order they were asked for; a test that provokes a second round clears
    // the list in between.
    QStringList m_infos;
};

void OptionsDialogTest::init()
{
    // mkpath also succeeds when the folder exists, which it does from the second row on.
    QVERIFY(QDir(m_folder.path()).mkpath(QStringLiteral("Sound")));
    QFile wav(m_folder.filePath(QStringLiteral("ding.wav")));
    // Opening for writing creates an empty file. That is enough for the sound page, whose "valid"
    // row passes with it.
    QVERIFY(wav.open(QIODevice::WriteOnly));
    // The fakes are members that get assigned, not rebuilt, so references to them stay good while
    // registrations and settings from the last row vanish.
    m_hotkeys = FakeHotkeys();
    m_settings = FakeSettings();
    m_settings.hotKey = CtrlAltZ;
    m_settings.isSound = true;
    m_settings.soundPath = m_folder.filePath(QStringLiteral("ding.wav")).toStdString();
    m_hotKey = std::make_unique<GlobalHotKey>(m_hotkeys, m_settings);
    // Puts Ctrl+Alt+Z among the registrations before the dialog opens; the rows that expect "X,Z"
    // or an empty list build on it.
    m_hotKey->RegisterStored();
    m_infos.clear();
    // In place before the dialog exists, so no message can open a real box and stop the test.
    MsgDlg::SetScriptedAnswerer([this](const MsgDlg::BoxRequest &request) {
        m_infos << request.text;
        return IDOK;
    });
    m_dialog = std::make_unique<TForm_Set>(m_settings, *m_hotKey, m_folder.path(), nullptr);
    m_dialog->Fill();
    m_dialog->show();
    // Focus, visibility and mouse clicks are tested next and need a window that is really on
    // screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
}

void OptionsDialogTest::cleanup()
{
    // The dialog goes first, while the answerer can still catch a message and the objects it was
    // given still exist.
    m_dialog.reset();
    MsgDlg::SetScriptedAnswerer({});
}

// Clicks the middle of the tab as a user would, so the dialog can refuse to leave the page. After
// the call the old page may still be current, and tests that care check the index.
void OptionsDialogTest::ClickTab(int index)
{
    auto *tabs = Child<QTabWidget>(QStringLiteral("PageCtr"));
    QTabBar *bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
}

void OptionsDialogTest::layoutCaptionsAndNames()
{
    // The parts add up to this size: a title of 21 and a background of 238 make the height of 259,
    // both at the full width of 345.
    QCOMPARE(m_dialog->size(), QSize(345, 259));
    QVERIFY(m_dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
    // The title is the program name followed by the text of the current tab in full-width
    // brackets.
    QCOMPARE(Child<QLabel>(QStringLiteral("Panel_Title"))->text(), QStringLiteral("Mirelo Chat （热键设置）"));
    QCOMPARE(Child<QLabel>(QStringLiteral("Panel_Title"))->geometry(), QRect(0, 0, 345, 21));
    QCOMPARE(Child<QLabel>(QStringLiteral("Image_close"))->geometry(), QRect(322, 2, 16, 16));
    QCOMPARE(Child<QLabel>(QStringLiteral("Image_close"))->toolTip(), QStringLiteral("关闭"));
    QCOMPARE(Child<QWidget>(QStringLiteral("Panel_Bg"))->geometry(), QRect(0, 21, 345, 238));
    auto *tabs = Child<QTabWidget>(QStringLiteral("PageCtr"));
    QCOMPARE(tabs->geometry(), QRect(5, 5, 326, 196));
    QCOMPARE(tabs->tabText(0), QStringLiteral("热键设置"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("声音设置"));
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(Child<QLabel>(QStringLiteral("Label1"))->text(), QStringLiteral("打开程序主界面"));
    // Splitting at line breaks gives seven entries, with empty ones between the text lines, so a
    // lost blank line fails too.
    QCOMPARE(Child<QLabel>(QStringLiteral("Label2"))->text().split(QLatin1Char('\n')),
             QStringList({QStringLiteral("最小化主程序"), QString(), QStringLiteral("Esc"), QString(),
                          QStringLiteral("发送消息"), QString(), QStringLiteral("Ctrl + Enter 或 Alt +S")}));

    auto *hotKey = Child<THotKeyEdit>(QStringLiteral("HotKey_Q"));
    QCOMPARE(hotKey->geometry(), QRect(10, 38, 177, 18));
    QCOMPARE(hotKey->accessibleName(), QStringLiteral("热键"));
    QCOMPARE(hotKey->value(), CtrlAltZ);
    QCOMPARE(hotKey->text(), QStringLiteral("Ctrl+Alt+Z"));
    // The hotkey control has the focus from the start, so a combination can be pressed without a
    // click.
    QCOMPARE(QApplication::focusWidget(), hotKey);

    auto *check = Child<QCheckBox>(QStringLiteral("CheckSound"));
    QCOMPARE(check->text(), QStringLiteral("当好友登录、下线或收到消息时发出声音"));
    // The accessible name must repeat the visible text, so a screen reader says what is on screen.
    QCOMPARE(check->accessibleName(), check->text());
    QCOMPARE(check->geometry(), QRect(18, 16, 285, 17));
    auto *path = Child<QLineEdit>(QStringLiteral("Edt_SoundPath"));
    QCOMPARE(path->accessibleName(), QStringLiteral("声音文件"));
    QCOMPARE(path->geometry(), QRect(18, 44, 231, 21));
    QCOMPARE(Child<QPushButton>(QStringLiteral("Btn_Browse"))->geometry(), QRect(262, 44, 50, 20));
    QCOMPARE(Child<QPushButton>(QStringLiteral("Btn_Browse"))->text(), QStringLiteral("浏览.."));
    auto *ok = Child<QPushButton>(QStringLiteral("Button_Ok"));
    QCOMPARE(ok->text(), QStringLiteral("确定"));
    QCOMPARE(ok->geometry(), QRect(222, 208, 50, 20));
    // As the default button it answers Enter in the dialog.
    QVERIFY(ok->isDefault());
    QCOMPARE(Child<QPushButton>(QStringLiteral("Button_cancel"))->text(), QStringLiteral("取消"));
    QCOMPARE(Child<QPushButton>(QStringLiteral("Button_cancel"))->geometry(), QRect(280, 208, 50, 20));
}

void OptionsDialogTest::everyLabelShowsItsWholeText()
{
    for (const int page : {0, 1, 2}) {
        ClickTab(page);
        // A refused page change would leave the previous page showing, and its labels would be
        // measured twice; init's values let these pages be left.
        QCOMPARE(Child<QTabWidget>(QStringLiteral("PageCtr"))->currentIndex(), page);
        QCOMPARE(CutLabels(m_dialog.get()), QStringList());
    }
}

void OptionsDialogTest::lanPageKeepsTheRanges_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("info");
    // Ranges are typed one to a line and stored in one string with semicolons; the blanks around
    // the second range are dropped.
    QTest::newRow("two ranges") << "10.1.2.0/24\n 10.1.3.1-10.1.3.9 " << true << "10.1.2.0/24;10.1.3.1-10.1.3.9"
                                << "";
    QTest::newRow("emptied") << "" << true << "" << "";
    QTest::newRow("not a range") << "10.1.2.x" << false << "10.9.0.0/24" << "无效的地址范围：10.1.2.x";
    // A /19 leaves 13 host bits, so it spans 8192 addresses, twice the 4096 that are allowed. The
    // setting must keep its old value.
    QTest::newRow("too many") << "10.1.0.0/19" << false << "10.9.0.0/24" << "最多 4096 个地址";
}

void OptionsDialogTest::lanPageKeepsTheRanges()
{
    QFETCH(QString, typed);
    QFETCH(bool, closes);
    QFETCH(QString, stored);
    QFETCH(QString, info);
    // Gives the setting a value that no row types, so a stored text can be told from an untouched
    // one.
    m_settings.extraRanges = "10.9.0.0/24";
    m_dialog->Fill();
    // The way to the last tab clicked here leads over the sound page, which can be left because
    // init's ding.wav is valid.
    ClickTab(1);
    ClickTab(2);
    QCOMPARE(Child<QLabel>(QStringLiteral("Panel_Title"))->text(), QStringLiteral("Mirelo Chat （局域网）"));
    auto *ranges = Child<QPlainTextEdit>(QStringLiteral("Edt_Ranges"));
    QCOMPARE(ranges->accessibleName(), QStringLiteral("局域网范围"));
    QCOMPARE(ranges->toPlainText(), QStringLiteral("10.9.0.0/24"));
    ranges->setPlainText(typed);
    Child<QPushButton>(QStringLiteral("Button_Ok"))->click();
    // A refused text keeps the dialog open so the user can correct it; an accepted one closes it.
    QCOMPARE(m_dialog->isVisible(), !closes);
    QCOMPARE(QString::fromStdString(m_settings.extraRanges), stored);
    QCOMPARE(m_infos.size(), info.isEmpty() ? 0 : 1);
    // Tests for a part of the message, which may say more than the table does.
    if (!info.isEmpty())
        QVERIFY2(m_infos.first().contains(info), qPrintable(m_infos.first()));
}

void OptionsDialogTest::filePageKeepsTheFolderAndAutoReceive()
{
    // A path outside ASCII shows that the UTF-8 bytes in the settings survive the way into the
    // control and back.
    m_settings.saveFolder = "/srv/收件";
    m_settings.autoReceive = false;
    m_dialog->Fill();
    ClickTab(1);
    ClickTab(2);
    ClickTab(3);
    QCOMPARE(Child<QLabel>(QStringLiteral("Panel_Title"))->text(), QStringLiteral("Mirelo Chat （文件）"));
    auto *folder = Child<QLineEdit>(QStringLiteral("Edt_SaveFolder"));
    QCOMPARE(folder->accessibleName(), QStringLiteral("保存文件夹"));
    QCOMPARE(folder->text(), QStringLiteral("/srv/收件"));
    auto *autoReceive = Child<QCheckBox>(QStringLiteral("CheckAutoReceive"));
    QCOMPARE(autoReceive->text(), QStringLiteral("自动接收已验证好友的文件"));
    QVERIFY(!autoReceive->isChecked());
    // The test creates neither folder, so OK stores the path as typed without asking for it to
    // exist.
    folder->setText(QStringLiteral("/srv/新的"));
    // The box was unticked, so one click ticks it, and OK has to store true.
    autoReceive->click();
    Child<QPushButton>(QStringLiteral("Button_Ok"))->click();
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(QString::fromStdString(m_settings.saveFolder), QStringLiteral("/srv/新的"));
    QVERIFY(m_settings.autoReceive);
}

void OptionsDialogTest::captionFollowsThePage()
{
    // Reads the label again at each call, so it shows the caption of the moment.
    const auto caption = [this] { return Child<QLabel>(QStringLiteral("Panel_Title"))->text(); };
    ClickTab(1);
    QCOMPARE(caption(), QStringLiteral("Mirelo Chat （声音设置）"));
    // The window has no frame to show its title, but the title must still follow the label.
    QCOMPARE(m_dialog->windowTitle(), caption());
    ClickTab(0);
    QCOMPARE(caption(), QStringLiteral("Mirelo Chat （热键设置）"));
    ClickTab(1);
    // Fill also returns to the first page, and the caption has to go with it.
    m_dialog->Fill();
    QCOMPARE(caption(), QStringLiteral("Mirelo Chat （热键设置）"));
}

// One row is one way through the dialog: a key typed, perhaps a page change, then a way to close.
// A result of -1 stands for a dialog that stays open.
void OptionsDialogTest::stateTable_data()
{
    QTest::addColumn<bool>("xTaken");
    QTest::addColumn<QString>("typed"); // "x": Ctrl+Alt+X; "empty": Backspace
    QTest::addColumn<bool>("leavePage");
    QTest::addColumn<QString>("closeBy"); // "ok", "cancel", "esc", "image"
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("hotKeyAfter");
    QTest::addColumn<QString>("registeredAfter");
    QTest::addColumn<bool>("soundChanged");
    QTest::addColumn<QStringList>("infos");

    const int ok = QDialog::Accepted;
    const int cancel = QDialog::Rejected;
    // OK stores X, gives up the registration of Z and also stores the sound page, although that
    // page was not opened in this row.
    QTest::newRow("OK, both pages valid") << false << "x" << false << "ok" << ok << int(CtrlAltX) << "X" << true
                                          << QStringList();
    // An emptied control is valid: the stored key becomes 0 and nothing stays registered.
    QTest::newRow("OK, empty control") << false << "empty" << false << "ok" << ok << 0 << "" << true
                                       << QStringList();
    QTest::newRow("OK on the sound page") << false << "x" << true << "ok" << ok << int(CtrlAltX) << "X" << true
                                          << QStringList();
    // Leaving the page with an empty control clears the stored key there and then, so it is 0 even
    // after Cancel. The sound setting, by contrast, waits for OK.
    QTest::newRow("page left empty, Cancel") << false << "empty" << true << "cancel" << cancel << 0 << "" << false
                                             << QStringList();
    QTest::newRow("page left empty, Esc") << false << "empty" << true << "esc" << cancel << 0 << "" << false
                                          << QStringList();
    // Leaving the page registers X but does not store it. After Cancel the setting still holds Z,
    // while X is the one registration left.
    QTest::newRow("page left with a combination, Cancel")
        << false << "x" << true << "cancel" << cancel << int(CtrlAltZ) << "X" << false << QStringList();
    QTest::newRow("page left with a combination, Esc")
        << false << "x" << true << "esc" << cancel << int(CtrlAltZ) << "X" << false << QStringList();
    // The close image differs from Cancel and Esc: both registrations remain, so the list reads
    // "X,Z".
    QTest::newRow("page left with a combination, close image")
        << false << "x" << true << "image" << cancel << int(CtrlAltZ) << "X,Z" << false << QStringList();
    // With X taken, the refusal is told once and Z is no longer registered afterwards, although it
    // is still the stored key.
    QTest::newRow("refused combination, Cancel")
        << true << "x" << true << "cancel" << cancel << int(CtrlAltZ) << "" << false << QStringList{Taken};
    QTest::newRow("refused combination, Esc")
        << true << "x" << true << "esc" << cancel << int(CtrlAltZ) << "" << false << QStringList{Taken};
    // OK on the hotkey page makes the same check as leaving it, so the refusal keeps the dialog
    // open.
    QTest::newRow("refused combination, OK") << true << "x" << false << "ok" << -1 << int(CtrlAltZ) << "" << false
                                             << QStringList{Taken};
}

void OptionsDialogTest::stateTable()
{
    QFETCH(bool, xTaken);
    QFETCH(QString, typed);
    QFETCH(bool, leavePage);
    QFETCH(QString, closeBy);
    QFETCH(int, result);
    QFETCH(int, hotKeyAfter);
    QFETCH(QString, registeredAfter);
    QFETCH(bool, soundChanged);
    QFETCH(QStringList, infos);

    // Makes the fake refuse Ctrl+Alt+X, the pair of key and modifiers that Registered prints as
    // "X".
    if (xTaken)
        m_hotkeys.taken.insert({'X', 3});
    auto *hotKey = Child<THotKeyEdit>(QStringLiteral("HotKey_Q"));
    if (typed == QLatin1String("x"))
        QTest::keyClick(hotKey, Qt::Key_X, Qt::ControlModifier | Qt::AltModifier);
    else
        QTest::keyClick(hotKey, Qt::Key_Backspace);
    auto *tabs = Child<QTabWidget>(QStringLiteral("PageCtr"));
    if (leavePage) {
        ClickTab(1);
        // A refusal keeps the hotkey page, with the stored combination shown again.
        QCOMPARE(tabs->currentIndex(), xTaken ? 0 : 1);
        if (xTaken)
            QCOMPARE(hotKey->value(), CtrlAltZ);
    }
    // The user turns the sound off on the way.
    Child<QCheckBox>(QStringLiteral("CheckSound"))->setChecked(false);

    // Esc goes to the widget that has the focus, as a real key would, so it has to work from
    // inside a child control.
    if (closeBy == QLatin1String("ok"))
        QTest::mouseClick(Child<QPushButton>(QStringLiteral("Button_Ok")), Qt::LeftButton);
    else if (closeBy == QLatin1String("cancel"))
        QTest::mouseClick(Child<QPushButton>(QStringLiteral("Button_cancel")), Qt::LeftButton);
    else if (closeBy == QLatin1String("esc"))
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    else
        QTest::mouseClick(Child<QLabel>(QStringLiteral("Image_close")), Qt::LeftButton);

    // result() is not asked for here, since a dialog that is still open has no answer yet.
    if (result < 0) {
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(tabs->currentIndex(), 0);
    } else {
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(m_dialog->result(), result);
    }
    QCOMPARE(int(m_settings.hotKey), hotKeyAfter);
    QCOMPARE(Registered(m_hotkeys), registeredAfter);
    // init turned the sound on and the test unticked it, so the setting is false just where OK
    // stored the change.
    QCOMPARE(m_settings.isSound, !soundChanged);
    // The whole list is compared, so closing after a refusal must not bring the same message
    // again.
    QCOMPARE(m_infos, infos);
}

void OptionsDialogTest::hotKeyControl_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("shown");

    // A hotkey needs Ctrl or Alt. Without either, Ctrl+Alt is put in, so A becomes 0xC041; a lone
    // Shift is replaced and not kept.
    QTest::newRow("no modifier gets Ctrl+Alt") << int(Qt::Key_A) << Qt::KeyboardModifiers() << (Ctrl | Alt | 'A')
                                               << "Ctrl+Alt+A";
    QTest::newRow("Shift alone gets Ctrl+Alt") << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                               << (Ctrl | Alt | 'A') << "Ctrl+Alt+A";
    QTest::newRow("Ctrl alone stays") << int(Qt::Key_Q) << Qt::KeyboardModifiers(Qt::ControlModifier)
                                      << (Ctrl | 'Q') << "Ctrl+Q";
    // Shift stays when Alt is there: 0x2000 | 0x8000 | 0x7B gives 0xA07B.
    QTest::newRow("Shift with Alt stays") << int(Qt::Key_F12) << (Qt::ShiftModifier | Qt::AltModifier)
                                          << (Shift | Alt | 0x7B) << "Alt+Shift+F12";
    // Qt reports the shifted sign and not the digit, so the control must find its way back to the
    // key '1': 0x6031.
    QTest::newRow("Ctrl+Shift+1 arrives as !") << int(Qt::Key_Exclam) << (Qt::ShiftModifier | Qt::ControlModifier)
                                               << (Shift | Ctrl | '1') << "Ctrl+Shift+1";
    // Digits on the keypad have codes of their own: 5 is 0x65 there and not 0x35, and the text
    // says Num.
    QTest::newRow("keypad digit") << int(Qt::Key_5) << (Qt::ControlModifier | Qt::KeypadModifier)
                                  << (Ctrl | 0x65) << "Ctrl+Num+5";
    QTest::newRow("Backspace empties") << int(Qt::Key_Backspace) << Qt::KeyboardModifiers() << 0 << "";
    // A modifier pressed on its own, on the way to a combination, must not wipe the one init
    // stored.
    QTest::newRow("a modifier alone changes nothing") << int(Qt::Key_Control)
                                                      << Qt::KeyboardModifiers(Qt::ControlModifier) << int(CtrlAltZ)
                                                      << "Ctrl+Alt+Z";
}

void OptionsDialogTest::hotKeyControl()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, value);
    QFETCH(QString, shown);

    auto *hotKey = Child<THotKeyEdit>(QStringLiteral("HotKey_Q"));
    QTest::keyClick(hotKey, Qt::Key(key), modifiers);
    QCOMPARE(int(hotKey->value()), value);
    QCOMPARE(hotKey->text(), shown);
}

void OptionsDialogTest::soundPage_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("emptied");

    QTest::newRow("valid") << "ding.wav" << "" << false;
    QTest::newRow("empty") << "" << "请输入提示用的声音文件！" << false;
    // There is no ding.mp3 in the folder either, so this message shows that the ending is checked
    // before the file is looked for.
    QTest::newRow("not wav") << "ding.mp3" << "不是有效的WAV文件！" << true;
    // The ending in capitals passes as WAV; what fails is the missing file.
    QTest::newRow("missing") << "gone.WAV" << "文件不存在！" << true;
}

// Leaving the sound page, and OK on it.
void OptionsDialogTest::soundPage()
{
    QFETCH(QString, path);
    QFETCH(QString, info);
    QFETCH(bool, emptied);

    ClickTab(1);
    auto *edit = Child<QLineEdit>(QStringLiteral("Edt_SoundPath"));
    // An empty path is set as it is, because filePath would make a folder path of it.
    edit->setText(path.isEmpty() ? QString() : m_folder.filePath(path));
    ClickTab(0);
    auto *tabs = Child<QTabWidget>(QStringLiteral("PageCtr"));
    // A refusal keeps the sound page, index 1, in front.
    QCOMPARE(tabs->currentIndex(), info.isEmpty() ? 0 : 1);
    QCOMPARE(m_infos, info.isEmpty() ? QStringList() : QStringList{info});
    // Refused paths are wiped from the control; in the "empty" row there was nothing to wipe, so
    // the text is empty there as well.
    QCOMPARE(edit->text().isEmpty(), emptied || path.isEmpty());

    if (info.isEmpty())
        return;
    // Second round, with OK instead of a page change. The first refusal may have emptied the
    // control, so the bad path is entered again.
    m_infos.clear();
    edit->setText(path.isEmpty() ? QString() : m_folder.filePath(path));
    QTest::mouseClick(Child<QPushButton>(QStringLiteral("Button_Ok")), Qt::LeftButton);
    QVERIFY(m_dialog->isVisible());
    QCOMPARE(m_infos, QStringList{info});
    // The refused path must not reach the settings, which still hold init's file.
    QCOMPARE(m_settings.soundPath, m_folder.filePath(QStringLiteral("ding.wav")).toStdString());
}

void OptionsDialogTest::checkSoundEnablesThePath()
{
    ClickTab(1);
    auto *check = Child<QCheckBox>(QStringLiteral("CheckSound"));
    QVERIFY(check->isChecked());
    // A check box takes clicks on its mark and text, not on its whole width, so the click goes
    // near the left edge.
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, check->height() / 2));
    QVERIFY(!check->isChecked());
    QVERIFY(!Child<QLineEdit>(QStringLiteral("Edt_SoundPath"))->isEnabled());
    QVERIFY(!Child<QPushButton>(QStringLiteral("Btn_Browse"))->isEnabled());
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, check->height() / 2));
    QVERIFY(Child<QLineEdit>(QStringLiteral("Edt_SoundPath"))->isEnabled());
    QVERIFY(Child<QPushButton>(QStringLiteral("Btn_Browse"))->isEnabled());
}

void OptionsDialogTest::notificationsCheckBox_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("kept");
    QTest::newRow("on, unticked, OK") << true << true << false;
    QTest::newRow("off, ticked, OK") << false << true << true;
    // Cancel must throw the click away, so the stored true is kept although the box was unticked.
    QTest::newRow("on, unticked, cancel") << true << false << true;
}

// The check box beneath the sound file, apart from the sound: a click changes
// the setting only through OK.
void OptionsDialogTest::notificationsCheckBox()
{
    QFETCH(bool, stored);
    QFETCH(bool, ok);
    QFETCH(bool, kept);
    // Changed after init has filled the dialog, so Fill has to run again for the box to show it.
    m_settings.isNotify = stored;
    m_dialog->Fill();
    ClickTab(1);
    auto *check = Child<QCheckBox>(QStringLiteral("CheckNotify"));
    QCOMPARE(check->text(), QStringLiteral("显示桌面通知"));
    QCOMPARE(check->accessibleName(), QStringLiteral("显示桌面通知"));
    QCOMPARE(check->geometry(), QRect(18, 76, 285, 17));
    QVERIFY(check->isVisible());
    QCOMPARE(check->isChecked(), stored);
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, check->height() / 2));
    QCOMPARE(check->isChecked(), !stored);
    // This box has no say over the sound controls, which stay usable whichever way it is clicked.
    QVERIFY(Child<QLineEdit>(QStringLiteral("Edt_SoundPath"))->isEnabled());
    QTest::mouseClick(Child<QPushButton>(ok ? QStringLiteral("Button_Ok") : QStringLiteral("Button_cancel")),
                      Qt::LeftButton);
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(m_settings.isNotify, kept);
}

void OptionsDialogTest::emptySoundPathProposesTheSoundFolder()
{
    m_settings.soundPath.clear();
    // With the sound off the path control is disabled, yet it must still show the proposed file.
    m_settings.isSound = false;
    m_dialog->Fill();
    QCOMPARE(Child<QLineEdit>(QStringLiteral("Edt_SoundPath"))->text(),
             m_folder.path() + QStringLiteral("/Sound/Alter.WAV"));
    QVERIFY(!Child<QLineEdit>(QStringLiteral("Edt_SoundPath"))->isEnabled());
    // The proposal is not the user's choice: OK stores no path.
    QTest::mouseClick(Child<QPushButton>(QStringLiteral("Button_Ok")), Qt::LeftButton);
    // The test does not create the proposed file, and with the sound off OK must go through all
    // the same.
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
    QCOMPARE(QString::fromStdString(m_settings.soundPath), QString());
    QVERIFY(!m_settings.isSound);
}

void OptionsDialogTest::browseChoosesAFile_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("confirmed") << true;
    QTest::newRow("cancelled") << false;
}

void OptionsDialogTest::browseChoosesAFile()
{
    QFETCH(bool, confirm);
    QFile wav(m_folder.filePath(QStringLiteral("Sound/bell.wav")));
    QVERIFY(wav.open(QIODevice::WriteOnly));
    // The file must exist before the dialog opens, so that the choice is a real file in the folder
    // shown.
    wav.close();
    ClickTab(1);
    QString folderShown;
    QStringList filters;
    // Queued before the click, because the click opens the file dialog and returns after it is
    // closed. That also keeps the captured locals alive.
    WhenModalShown([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        folderShown = dialog->directory().absolutePath();
        filters = dialog->nameFilters();
        if (!confirm) {
            dialog->reject();
            return;
        }
        dialog->selectFile(QStringLiteral("bell.wav"));
        // accept is protected in QFileDialog but public in QDialog; the call through the base
        // class still runs the file dialog's own version.
        static_cast<QDialog *>(dialog)->accept();
    });
    QTest::mouseClick(Child<QPushButton>(QStringLiteral("Btn_Browse")), Qt::LeftButton);
    // The dialog starts in the Sound folder although the current file, ding.wav, lies one level
    // above it.
    QCOMPARE(folderShown, m_folder.filePath(QStringLiteral("Sound")));
    QCOMPARE(filters, QStringList{QStringLiteral("声音文件（wav） (*.wav)")});
    // A cancelled choice must leave the former path in the control.
    QCOMPARE(Child<QLineEdit>(QStringLiteral("Edt_SoundPath"))->text(),
             confirm ? m_folder.filePath(QStringLiteral("Sound/bell.wav")) : m_folder.filePath(QStringLiteral("ding.wav")));
}

// Off X11 without the portal's shortcuts (as on offscreen itself): the page
// says so, no program is blamed, and the stored key stays for an X11 session.
void OptionsDialogTest::withoutGlobalHotKeysTheUserGetsThrough()
{
    // The fake now reports that hotkeys cannot be registered; the dialog takes this up in Fill.
    m_hotkeys.available = false;
    m_dialog->Fill();
    auto *notice = Child<QLabel>(QStringLiteral("Lab_NoHotKey"));
    QVERIFY(notice->isVisible());
    QVERIFY(notice->text().contains(QStringLiteral("程序使用全局热键")));
    // The notice appears in this state, so its text is measured here and not in the walk through
    // the pages.
    QCOMPARE(CutLabels(m_dialog.get()), QStringList());
    auto *hotKey = Child<THotKeyEdit>(QStringLiteral("HotKey_Q"));
    QVERIFY(!hotKey->isEnabled());
    // The control is disabled but still shows the stored key, so the user sees what will apply
    // elsewhere.
    QCOMPARE(hotKey->value(), CtrlAltZ);

    // With no hotkeys available, neither leaving the page nor OK may try the key and refuse; an
    // empty m_infos shows that no message came.
    ClickTab(1);
    QCOMPARE(Child<QTabWidget>(QStringLiteral("PageCtr"))->currentIndex(), 1);
    QTest::mouseClick(Child<QPushButton>(QStringLiteral("Button_Ok")), Qt::LeftButton);
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
    QCOMPARE(m_infos, QStringList());
    QCOMPARE(m_settings.hotKey, CtrlAltZ);

    // The same dialog must recover when hotkeys become available, through Fill alone.
    m_hotkeys.available = true;
    m_dialog->Fill();
    QVERIFY(!notice->isVisible());
    QVERIFY(hotKey->isEnabled());
}

// Makes the QApplication the dialog needs; the moc file below belongs to the Q_OBJECT class
// declared in this source file.
QTEST_MAIN(OptionsDialogTest)
#include "options_dialog_test.moc"
