// The main window's look, menus and commands.
#include "mainwindow_fixture.h"
#include "song_font.h"

#include <QLineEdit>
#include <QScreen>

// The fixture supplies the window, the channel and the recorded boxes; private inheritance keeps
// them inside the test. QObject has to be the first base, as moc demands with multiple
// inheritance.
class MainWindowTest final : public QObject, private MainWindowFixture {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls private slots of the test object by name, so these three pass the calls on to
    // the fixture. SetUp and TearDown run around every data row, not just around every function.
    void initTestCase() { EnterFolder(); }
    void init() { SetUp(); }
    void cleanup() { TearDown(); }

    void layoutSizes_data();
    void layoutSizes();
    void layoutFillsByAlignment_data();
    void layoutFillsByAlignment();
    void colours_data();
    void colours();
    void captionsFontsAndAccessibleNames();
    void hiddenPictures();
    void focusStartsInTheInputBox();
    void focusComesBackToTheInputBoxAfterADialog_data();
    void focusComesBackToTheInputBoxAfterADialog();
    void colourButtonsReplaceDesignedOnes();
    void menus_data();
    void menus();
    void escapeMinimises_data();
    void escapeMinimises();
    void optionsButton_data();
    void optionsButton();
    void messengerMode();
    void privateMode();
    void colourDialog_data();
    void colourDialog();
    void stayOnTop();
    void exitAsksAndStoresPendingLog_data();
    void exitAsksAndStoresPendingLog();
    void currentGroupColour_data();
    void currentGroupColour();
    void currentGroupRowIsOneColour();
    void friendItemHeight();
    void aboutEntriesShowAboutBox_data();
    void aboutEntriesShowAboutBox();
    void marksStayClearOfCentredBoxes_data();
    void marksStayClearOfCentredBoxes();
};

// Positions are relative to the parent widget. The button area adds up from left to right: 5 free,
// 62 for the first button, 6 between, 62 for the second and 4 free make 139.
void MainWindowTest::layoutSizes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry"); // -1: not fixed by the design

    QTest::newRow("left strip") << "Panel_L_line" << QRect(0, 0, 2, -1);
    QTest::newRow("right strip") << "Panel_R_line" << QRect(-1, 0, 3, -1);
    QTest::newRow("bottom strip") << "Panel_B_line" << QRect(0, -1, -1, 2);
    QTest::newRow("content") << "Panel_Obj" << QRect(2, 0, -1, -1);
    QTest::newRow("bottom panel") << "Panel_Bottom" << QRect(0, -1, -1, 36);
    QTest::newRow("input box") << "Chat_edit" << QRect(0, 0, -1, 36);
    QTest::newRow("button area") << "Bottom_Part" << QRect(-1, 0, 139, 36);
    QTest::newRow("designed send button") << "SendButton" << QRect(5, 4, 62, 30);
    QTest::newRow("designed options button") << "Btn_Set" << QRect(73, 4, 62, 30);
    QTest::newRow("transcript") << "Chat_Content" << QRect(0, 0, -1, -1);
    QTest::newRow("list panel") << "Panel_List" << QRect(-1, 0, 139, -1);
    QTest::newRow("splitter 1") << "Splitter1" << QRect(-1, 0, 2, -1);
    QTest::newRow("group title") << "Panel_TTitle" << QRect(0, 0, 139, 16);
    QTest::newRow("group tree") << "TreeV_Team" << QRect(0, 0, 139, 73);
    // Starts at 73 because the tree above it covers the rows 0 to 72.
    QTest::newRow("splitter 2") << "Splitter2" << QRect(0, 73, 139, 2);
    QTest::newRow("friend title") << "Panel_FTitle" << QRect(0, 0, 139, 16);
}

void MainWindowTest::layoutSizes()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    ShowWindow();

    const QWidget *widget = Child<QWidget>(name);
    QVERIFY(widget);
    // Both ways give parent coordinates: contentsRect counts from the handle's own corner and is
    // moved by the handle's position. A handle at x 400 with contents starting at 3 is compared as
    // 403.
    QRect actual = widget->geometry();
    // A splitter handle reaches into its neighbours for grabbing; its bar is
    // the contents rectangle.
    if (qobject_cast<const QSplitterHandle *>(widget))
        actual = widget->contentsRect().translated(actual.topLeft());
    // Each number is compared only if it is not negative. The right strip, for example, is given
    // as -1, 0, 3, -1, so its y and width are checked and its x and height are left open.
    if (geometry.x() >= 0)
        QCOMPARE(actual.x(), geometry.x());
    if (geometry.y() >= 0)
        QCOMPARE(actual.y(), geometry.y());
    if (geometry.width() >= 0)
        QCOMPARE(actual.width(), geometry.width());
    if (geometry.height() >= 0)
        QCOMPARE(actual.height(), geometry.height());
}

// The same equations must hold for all three sizes, so growth and shrinking have to go to the
// transcript and the input box, not to the strips, the buttons or the lists.
void MainWindowTest::layoutFillsByAlignment_data()
{
    QTest::addColumn<QSize>("windowSize");

    QTest::newRow("as designed") << QSize(550, 450);
    QTest::newRow("larger") << QSize(800, 600);
    QTest::newRow("smallest") << QSize(300, 300);
}

void MainWindowTest::layoutFillsByAlignment()
{
    QFETCH(QSize, windowSize);
    ShowWindow();
    m_window->resize(windowSize);
    // A resize may take effect later, and the geometry read below is useful only once it has.
    QTRY_COMPARE(m_window->size(), windowSize);
    const auto geometry = [this](const char *name) { return Child<QWidget>(QString::fromLatin1(name))->geometry(); };

    const QRect background = geometry("Panel_BG");
    // QRect::right and bottom name the last pixel inside, one less than x plus width or y plus
    // height. A background 550 wide therefore has its right strip ending at 549.
    QCOMPARE(geometry("Panel_R_line").right(), background.width() - 1);
    QCOMPARE(geometry("Panel_B_line").bottom(), background.height() - 1);
    QCOMPARE(geometry("Panel_B_line").width(), background.width());
    const QRect content = geometry("Panel_Obj");
    // 5 is the left strip of 2 plus the right strip of 3, and 2 is the bottom strip: a background
    // of 550 by 450 leaves 545 by 448.
    QCOMPARE(content.size(), background.size() - QSize(5, 2));
    QCOMPARE(geometry("Panel_Top").height() + 36, content.height());
    QCOMPARE(geometry("Panel_Bottom").width(), content.width());
    QCOMPARE(geometry("Chat_edit").width() + 139, content.width());
    // One step past the last pixel, then the 2 pixels of the splitter. With content 545 wide the
    // list starts at 406, the splitter at 404, and the transcript ends at 403.
    QCOMPARE(geometry("Chat_Content").right() + 1 + 2, geometry("Panel_List").x());
    QCOMPARE(geometry("Panel_List").right() + 1, content.width());
    QCOMPARE(geometry("Panel_List").width(), 139);
    QCOMPARE(geometry("TreeV_Team").height(), 73);
    QCOMPARE(geometry("Panel_List").height(), geometry("Panel_Top").height());
}

// Panels and titles show the Window role, while the edits, the tree and the list draw their
// background from Base, so the role is part of each row.
void MainWindowTest::colours_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");
    QTest::addColumn<QColor>("colour");

    const QColor frame = Rgb(189, 174, 148);
    const QColor edit = Rgb(247, 239, 231);
    QTest::newRow("left strip") << "Panel_L_line" << int(QPalette::Window) << frame;
    QTest::newRow("right strip") << "Panel_R_line" << int(QPalette::Window) << frame;
    QTest::newRow("bottom strip") << "Panel_B_line" << int(QPalette::Window) << frame;
    QTest::newRow("button area") << "Bottom_Part" << int(QPalette::Window) << frame;
    QTest::newRow("group title") << "Panel_TTitle" << int(QPalette::Window) << frame;
    QTest::newRow("group title text") << "Panel_TTitle" << int(QPalette::WindowText) << Rgb(0, 0, 0);
    QTest::newRow("friend title") << "Panel_FTitle" << int(QPalette::Window) << frame;
    QTest::newRow("bottom panel") << "Panel_Bottom" << int(QPalette::Window) << Rgb(204, 153, 153);
    QTest::newRow("input box") << "Chat_edit" << int(QPalette::Base) << edit;
    QTest::newRow("group tree") << "TreeV_Team" << int(QPalette::Base) << edit;
    QTest::newRow("friend list") << "List_Friends" << int(QPalette::Base) << edit;
    QTest::newRow("transcript") << "Chat_Content" << int(QPalette::Base) << Rgb(239, 235, 239);
}

void MainWindowTest::colours()
{
    QFETCH(QString, name);
    QFETCH(int, role);
    QFETCH(QColor, colour);

    const QWidget *widget = Child<QWidget>(name);
    QVERIFY(widget);
    QCOMPARE(widget->palette().color(QPalette::ColorRole(role)), colour);
    // A child widget does not paint its Window colour unless this is set, so a correct palette
    // alone would leave the panel showing its parent. Views and edits fill their Base colour
    // themselves.
    if (role == QPalette::Window)
        QVERIFY(widget->autoFillBackground());
}

void MainWindowTest::captionsFontsAndAccessibleNames()
{
    // The two leading spaces belong to the caption and serve as its left margin.
    QCOMPARE(Child<QLabel>(QStringLiteral("Panel_TTitle"))->text(), QStringLiteral("  好友组"));
    QCOMPARE(Child<QLabel>(QStringLiteral("Panel_FTitle"))->text(), QStringLiteral("  好友"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Mirelo Chat"));

    const QFont font = Child<QWidget>(QStringLiteral("Chat_edit"))->font();
    // On failure the message names the family that was really found on this system, which can
    // differ from the one asked for.
    QVERIFY2(ShowsInSongFont(font), qPrintable(QFontInfo(font).family()));
    // pixelSize returns -1 for a font set in points, so this also checks that the size was given
    // in pixels.
    QCOMPARE(font.pixelSize(), 13);

    QCOMPARE(Child<QWidget>(QStringLiteral("Chat_Content"))->accessibleName(), QStringLiteral("聊天记录"));
    QCOMPARE(Child<QWidget>(QStringLiteral("Chat_edit"))->accessibleName(), QStringLiteral("输入消息"));
    QCOMPARE(Child<QWidget>(QStringLiteral("TreeV_Team"))->accessibleName(), QStringLiteral("好友组"));
    QCOMPARE(Child<QWidget>(QStringLiteral("List_Friends"))->accessibleName(), QStringLiteral("好友"));

    auto *transcript = Child<QTextEdit>(QStringLiteral("Chat_Content"));
    QVERIFY(transcript->isReadOnly());
    QCOMPARE(transcript->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(Child<QTreeWidget>(QStringLiteral("TreeV_Team"))->indentation(), 19);
    QCOMPARE(Child<QTreeWidget>(QStringLiteral("TreeV_Team"))->editTriggers(), QAbstractItemView::NoEditTriggers);
}

void MainWindowTest::focusStartsInTheInputBox()
{
    ShowWindow();
    QCOMPARE(QApplication::focusWidget(), Child<QWidget>(QStringLiteral("Chat_edit")));
}

// Three dialogs that are opened in different ways: by a direct call, by a menu entry with an input
// and by a menu entry without one.
void MainWindowTest::focusComesBackToTheInputBoxAfterADialog_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("message box") << QStringLiteral("box");
    QTest::newRow("添加好友") << QStringLiteral("add friend");
    QTest::newRow("about box") << QStringLiteral("about");
}

// Whatever had the keyboard before, and whatever the dialog did with the
// focus, the user types on into the input box once the dialog closed.
void MainWindowTest::focusComesBackToTheInputBoxAfterADialog()
{
    QFETCH(QString, dialog);
    ShowWindow();
    auto *list = Child<QListWidget>(QStringLiteral("List_Friends"));
    // Moves the keyboard away from the input box first; otherwise the focus could end there just
    // by going back to where it was.
    list->setFocus();
    QCOMPARE(QApplication::focusWidget(), list);
    // With an answerer in place no dialog would open at all. Both are removed so that the real
    // ones appear and take the focus.
    MsgDlg::SetScriptedAnswerer({});
    InputBox::SetScriptedAnswerer({});
    bool boxHadKeyboard = false;
    // Must be set up before the dialog opens, because the call that opens it does not return until
    // it is closed. The function then runs while the dialog is up.
    WhenModalShown([&boxHadKeyboard](QWidget *shown) {
        // Closing a dialog before it became active would never take the keyboard from the main
        // window, and the test would prove nothing. The flag also stays false if no dialog
        // appears.
        boxHadKeyboard = QTest::qWaitFor([shown] { return QApplication::activeWindow() == shown; });
        // Fills in an address where the dialog has a line to type in, so that accepting it does
        // not end with empty input.
        if (auto *edit = shown->findChild<QLineEdit *>())
            edit->setText(QStringLiteral("10.0.0.9"));
        static_cast<QDialog *>(shown)->accept();
    });
    if (dialog == QLatin1String("box"))
        ::ShowInfo(QStringLiteral("x"));
    else if (dialog == QLatin1String("add friend"))
        Child<QAction>(QStringLiteral("N_AddF"))->trigger();
    else
        Child<QAction>(QStringLiteral("N_About"))->trigger();
    QVERIFY(boxHadKeyboard);
    // The focus comes back through the event loop, so it is awaited and not read at once.
    QTRY_COMPARE(QApplication::focusWidget(), Child<QWidget>(QStringLiteral("Chat_edit")));
    QCOMPARE(QApplication::activeWindow(), m_window.get());
}

void MainWindowTest::hiddenPictures()
{
    ShowWindow();
    QVERIFY(!Child<QWidget>(QStringLiteral("Panel_Img"))->isVisible());
    for (const char *name : {"Img_null", "Image_Min", "Image_close", "Image_logo"}) {
        const QLabel *picture = Child<QLabel>(QString::fromLatin1(name));
        QVERIFY(picture);
        // A label without a picture has a pixmap of size 0 by 0, so this also proves that the
        // hidden pictures are loaded.
        QCOMPARE(picture->pixmap().size(), QSize(16, 16));
    }
    // The hidden panel takes no room: the content starts at the top of the
    // window's contents.
    QCOMPARE(Child<QWidget>(QStringLiteral("Panel_BG"))->y(), m_window->contentsMargins().top());
}

// The designed buttons stay in the window as hidden holders of caption, parent and position. The
// visible button is looked up by its caption and must match its designed partner in all three.
void MainWindowTest::colourButtonsReplaceDesignedOnes()
{
    ShowWindow();
    for (const char *designedName : {"SendButton", "Btn_Set"}) {
        const auto *designed = Child<QPushButton>(QString::fromLatin1(designedName));
        QVERIFY(!designed->isVisible());
        TColorButton *button = ColourButton(designed->text());
        QVERIFY2(button, designedName);
        QVERIFY(button->isVisible());
        QCOMPARE(button->parentWidget(), designed->parentWidget());
        QCOMPARE(button->geometry(), designed->geometry());
        QCOMPARE(button->Color(), Rgb(189, 174, 148));
        QCOMPARE(button->accessibleName(), designed->text());
        // Without a name of its own, the new button cannot be found in place of the designed one
        // by a search for SendButton or Btn_Set.
        QVERIFY(button->objectName().isEmpty());
    }
    // The loop compares captions with each other only; these two lines pin down the texts
    // themselves.
    QVERIFY(ColourButton(QStringLiteral("发送")));
    QVERIFY(ColourButton(QStringLiteral("选项")));
}

void MainWindowTest::menus_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("caption");

    // N_ManF is the name of an action and also of the submenu it opens, which the next three rows
    // use as their owner. The lookup by type keeps the two apart.
    QTest::newRow("N_ManF") << "Menu_Set" << "N_ManF" << "好友管理";
    QTest::newRow("N_AddF") << "N_ManF" << "N_AddF" << "添加好友";
    QTest::newRow("N_DelF") << "N_ManF" << "N_DelF" << "删除好友";
    QTest::newRow("N_SearchF") << "N_ManF" << "N_SearchF" << "搜索局域网好友...";
    QTest::newRow("N_Set") << "Menu_Set" << "N_Set" << "设置...";
    QTest::newRow("N_Histroy") << "Menu_Set" << "N_Histroy" << "查看历史记录";
    QTest::newRow("N_color") << "Menu_Set" << "N_color" << "设置字体颜色";
    QTest::newRow("N_test") << "Menu_Set" << "N_test" << "测试在线好友";
    QTest::newRow("N_private") << "Menu_Set" << "N_private" << "进行私聊";
    QTest::newRow("N_Message") << "Menu_Set" << "N_Message" << "切换到信使模式";
    QTest::newRow("N_StayTop") << "Menu_Set" << "N_StayTop" << "总在最前";
    QTest::newRow("N_About") << "Menu_Set" << "N_About" << "关于Mirelo Chat...";
    QTest::newRow("N_Add") << "Menu_Team" << "N_Add" << "添加组";
    QTest::newRow("N_Del") << "Menu_Team" << "N_Del" << "删除组";
    QTest::newRow("N_Rename") << "Menu_Team" << "N_Rename" << "修改组名";
    QTest::newRow("N_Show") << "Menu_Tray" << "N_Show" << "查看留言";
    QTest::newRow("N_TrayAbout") << "Menu_Tray" << "N_TrayAbout" << "关于Mirelo Chat...";
    QTest::newRow("N_Exit") << "Menu_Tray" << "N_Exit" << "退出";
}

void MainWindowTest::menus()
{
    QFETCH(QString, menu);
    QFETCH(QString, entry);
    QFETCH(QString, caption);

    const QMenu *owner = Child<QMenu>(menu);
    QVERIFY(owner);
    QAction *action = nullptr;
    // Looks at the menu's own entries, not at those of its submenus, so an entry placed one level
    // too high or too low is not found.
    for (QAction *candidate : owner->actions()) {
        if (candidate->objectName() == entry)
            action = candidate;
    }
    QVERIFY2(action, qPrintable(entry));
    QCOMPARE(action->text(), caption);
    // Qt reads an ampersand in a menu text as the mark of a shortcut letter; the captions have
    // none.
    QVERIFY(!action->text().contains(QLatin1Char('&')));
    if (entry == QLatin1String("N_Show"))
        QCOMPARE(owner->defaultAction(), action);
}

// The edits and the item views handle keys themselves, so each is tried in turn. The empty name
// stands for a window in which no child has the focus.
void MainWindowTest::escapeMinimises_data()
{
    QTest::addColumn<QString>("focused");

    QTest::newRow("input box") << "Chat_edit";
    QTest::newRow("transcript") << "Chat_Content";
    QTest::newRow("group tree") << "TreeV_Team";
    QTest::newRow("friend list") << "List_Friends";
    QTest::newRow("nothing focused") << "";
}

void MainWindowTest::escapeMinimises()
{
    QFETCH(QString, focused);
    ShowWindow();
    QWidget *target = m_window.get();
    if (focused.isEmpty()) {
        // The window remembers a focused child, so that child has to give up the focus before the
        // key can go to the window itself.
        if (QWidget *focus = m_window->focusWidget())
            focus->clearFocus();
        QVERIFY(!m_window->focusWidget());
    } else {
        target = Child<QWidget>(focused);
        target->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), target);
    }

    // Shift is held down to show that the key works with a modifier too. The state is read right
    // after the key, so the window has to minimise while handling it.
    QTest::keyClick(target, Qt::Key_Escape, Qt::ShiftModifier);
    QVERIFY(m_window->isMinimized());
}

void MainWindowTest::optionsButton_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("opens");

    QTest::newRow("left") << Qt::LeftButton << true;
    QTest::newRow("right") << Qt::RightButton << false;
    QTest::newRow("middle") << Qt::MiddleButton << false;
}

void MainWindowTest::optionsButton()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, opens);
    // The window sits low and in the corner to leave room on the screen: Qt moves a popup that
    // would not fit, and the position check below would then fail.
    m_window->setGeometry(0, 0, 550, 300);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

    auto *menu = Child<QMenu>(QStringLiteral("Menu_Set"));
    TColorButton *options = ColourButton(QStringLiteral("选项"));
    // A press without a release, because the menu must open on the press already.
    QTest::mousePress(options, button, {}, QPoint(10, 10));
    QCOMPARE(menu->isVisible(), opens);
    if (opens) {
        const QWidget *designed = Child<QWidget>(QStringLiteral("Btn_Set"));
        // The menu's corner lies on the button's corner, not below it. The designed button is
        // hidden but still has its position, which is relative to its parent and so goes through
        // the parent to the screen.
        QCOMPARE(menu->pos(), designed->parentWidget()->mapToGlobal(designed->pos()));
    }
    // Releasing the button leaves the menu open and the button up.
    QTest::mouseRelease(options, button, {}, QPoint(10, 10));
    QCOMPARE(menu->isVisible(), opens);
    menu->close();
    // A popup can swallow the release of the button that opened it, which would leave that button
    // looking pressed.
    QVERIFY(!options->isDown());
}

// The caption names the mode that the next click leads to, so it changes with each trigger. The
// count of boxes stays at 1 after the second trigger: the notice comes on switching on, not on
// switching back.
void MainWindowTest::messengerMode()
{
    auto *entry = Child<QAction>(QStringLiteral("N_Message"));
    entry->trigger();
    QVERIFY(m_window->MessengerMode());
    QCOMPARE(entry->text(), QStringLiteral("恢复到普通模式"));
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].kind, MsgDlg::BoxKind::Info);
    QCOMPARE(m_boxes[0].text, QStringLiteral("程序已切换到信使模式，当接受到消息的时，程序会以弹出框的方式显示！"));

    entry->trigger();
    QVERIFY(!m_window->MessengerMode());
    QCOMPARE(entry->text(), QStringLiteral("切换到信使模式"));
    QCOMPARE(m_boxes.size(), 1);
}

void MainWindowTest::privateMode()
{
    auto *entry = Child<QAction>(QStringLiteral("N_private"));
    QVERIFY(!m_window->PrivateMode());
    entry->trigger();
    QVERIFY(m_window->PrivateMode());
    QVERIFY(entry->isChecked());
    entry->trigger();
    QVERIFY(!m_window->PrivateMode());
    // Unlike messenger mode, this switch shows no message in either direction.
    QVERIFY(m_boxes.isEmpty());
}

// The expected number is red + 256 * green + 65536 * blue. Blue 255 gives 16711680, and 189, 174,
// 148 give 189 + 44544 + 9699328 = 9744061.
void MainWindowTest::colourDialog_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QColor>("chosen");
    QTest::addColumn<int>("expected");

    QTest::newRow("cancel keeps") << false << Rgb(255, 0, 0) << 0;
    QTest::newRow("confirm red") << true << Rgb(255, 0, 0) << 255;
    QTest::newRow("confirm blue") << true << Rgb(0, 0, 255) << 16711680;
    QTest::newRow("confirm window colour") << true << Rgb(189, 174, 148) << 9744061;
    QTest::newRow("confirm the same colour") << true << Rgb(0, 0, 0) << 0;
}

void MainWindowTest::colourDialog()
{
    QFETCH(bool, confirm);
    QFETCH(QColor, chosen);
    QFETCH(int, expected);
    auto *entry = Child<QAction>(QStringLiteral("N_color"));

    QColor preset;
    // Runs inside the trigger below, while the dialog blocks it, so the captured local variables
    // are still alive.
    WhenModalShown([&](QWidget *modal) {
        auto *dialog = qobject_cast<QColorDialog *>(modal);
        QVERIFY(dialog);
        preset = dialog->currentColor();
        // The colour is set even when the dialog is then cancelled, which proves that a rejected
        // choice is dropped.
        dialog->setCurrentColor(chosen);
        confirm ? dialog->accept() : dialog->reject();
    });
    entry->trigger();
    QCOMPARE(preset, Rgb(0, 0, 0));
    QCOMPARE(m_window->FontColor(), expected);

    // The next dialog starts from the stored colour.
    WhenModalShown([&](QWidget *modal) {
        preset = qobject_cast<QColorDialog *>(modal)->currentColor();
        qobject_cast<QColorDialog *>(modal)->reject();
    });
    entry->trigger();
    QCOMPARE(preset, confirm ? chosen : Rgb(0, 0, 0));
}

void MainWindowTest::stayOnTop()
{
    ShowWindow();
    // A second window takes the activation, so that the checks below can tell whether the switch
    // steals it.
    QWidget other;
    other.setGeometry(600, 20, 100, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    const QRect placement = m_window->geometry();
    auto *entry = Child<QAction>(QStringLiteral("N_StayTop"));

    // Qt hides a visible window when its flags are changed through the widget. Hence the checks
    // that it is still visible, has not moved and did not become active, along with the flag on
    // both the widget and the native window.
    entry->trigger();
    QVERIFY(entry->isChecked());
    QVERIFY(m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(m_window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_window->geometry(), placement);
    QCOMPARE(QApplication::activeWindow(), &other);

    entry->trigger();
    QVERIFY(!entry->isChecked());
    QVERIFY(!m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!m_window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_window->geometry(), placement);
    QCOMPARE(QApplication::activeWindow(), &other);
}

void MainWindowTest::exitAsksAndStoresPendingLog_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");

    QTest::newRow("yes") << IDYES << true;
    QTest::newRow("no") << IDNO << false;
    // Closing the box without an answer counts as a yes; only No keeps the program open.
    QTest::newRow("closed without answer") << IDCANCEL << true;
}

void MainWindowTest::exitAsksAndStoresPendingLog()
{
    QFETCH(int, answer);
    QFETCH(bool, closes);
    ShowWindow();
    // Leaves two lines waiting for the log. After the exit none may be left, while after a No both
    // must still wait.
    m_window->AppendTranscript("a", 0, 0);
    // The fixture's scripted answerer returns this value, so it has to be set before the trigger.
    m_answer = answer;

    Child<QAction>(QStringLiteral("N_Exit"))->trigger();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].kind, MsgDlg::BoxKind::YesNo);
    QCOMPARE(m_boxes[0].text, QStringLiteral("你确定要退出？"));
    QCOMPARE(m_window->isVisible(), !closes);
    QCOMPARE(m_window->pendingLog().Lines().size(), closes ? 0u : 2u);
}

// The group colour needs both states together. An item that is selected without the focus gets the
// system's highlight, and the focus alone changes neither.
void MainWindowTest::currentGroupColour_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("groupColour");
    QTest::addColumn<bool>("highlight");

    QTest::newRow("selected and focused") << int(QStyle::State_Selected | QStyle::State_HasFocus) << true << false;
    QTest::newRow("selected") << int(QStyle::State_Selected) << false << true;
    QTest::newRow("focused") << int(QStyle::State_HasFocus) << false << false;
    QTest::newRow("plain") << 0 << false << false;
}

void MainWindowTest::currentGroupColour()
{
    QFETCH(int, state);
    QFETCH(bool, groupColour);
    QFETCH(bool, highlight);
    auto *tree = Child<QTreeWidget>(QStringLiteral("TreeV_Team"));
    tree->addTopLevelItem(new QTreeWidgetItem({QStringLiteral("大家")}));

    QStyleOptionViewItem option;
    option.initFrom(tree);
    option.rect = QRect(0, 0, 120, 16);
    // Enabled and Active are set in every row, so the highlight is taken from the active colours,
    // the same ones the last line compares with.
    option.state = QStyle::State_Enabled | QStyle::State_Active | QStyle::StateFlag(state);
    QImage image(120, 16, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The delegate paints straight into the image, so no window has to be shown and the states
    // come from option alone. The index is the first row, whatever the tree held before.
    tree->itemDelegate()->paint(&painter, option, tree->model()->index(0, 0));
    painter.end();

    // Looks for an exact match in any pixel, which works because a filled background has plain
    // pixels beside the text.
    const auto contains = [&image](const QColor &colour) {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y) == colour)
                    return true;
            }
        }
        return false;
    };
    QCOMPARE(contains(Rgb(164, 142, 106)), groupColour);
    QCOMPARE(contains(option.palette.color(QPalette::Active, QPalette::Highlight)), highlight);
}

// Nothing of the system's highlight shows beside the current group: the
// root's indentation left of it takes the group's colour too.
void MainWindowTest::currentGroupRowIsOneColour()
{
    ShowWindow();
    ClickGroup(0);
    auto *tree = Child<QTreeWidget>(QStringLiteral("TreeV_Team"));
    // The group colour is tied to the focus, so the picture is taken only once the tree has it.
    QTRY_VERIFY(tree->hasFocus());
    const QRect row = tree->visualItemRect(tree->topLevelItem(0));
    const QImage image = tree->viewport()->grab().toImage();
    const QColor highlight = tree->palette().color(QPalette::Active, QPalette::Highlight);
    const QColor group = Rgb(164, 142, 106);
    const int y = row.center().y() * image.height() / tree->viewport()->height();
    const int indentEnd = row.left() * image.width() / tree->viewport()->width();
    // Without an indentation the loop would run zero times and pass without checking a pixel.
    QVERIFY(indentEnd > 0);
    for (int x = 0; x < indentEnd; ++x) {
        QVERIFY2(image.pixelColor(x, y) != highlight, qPrintable(QStringLiteral("highlight at x=%1").arg(x)));
        QCOMPARE(image.pixelColor(x, y), group);
    }
}

void MainWindowTest::friendItemHeight()
{
    ShowWindow();
    auto *list = Child<QListWidget>(QStringLiteral("List_Friends"));
    list->addItems({QStringLiteral("大家"), QStringLiteral("192.168.0.2")});
    QCOMPARE(list->visualItemRect(list->item(0)).height(), 13);
    // The second row starts where the first ends, so there is no spacing between the entries.
    QCOMPARE(list->visualItemRect(list->item(1)).top(), 13);
}

void MainWindowTest::aboutEntriesShowAboutBox_data()
{
    QTest::addColumn<QString>("entry");
    QTest::newRow("main menu") << "N_About";
    QTest::newRow("tray menu") << "N_TrayAbout";
}

void MainWindowTest::aboutEntriesShowAboutBox()
{
    QFETCH(QString, entry);
    ShowWindow();
    QString shown;
    // Closes the box by its own picture button, not by accept, so the click path is tested too.
    // The name is stored first and stays empty if no box appears.
    WhenModalShown([&shown](QWidget *modal) {
        shown = modal->objectName();
        auto *close = modal->findChild<QLabel *>(QStringLiteral("Image_close"));
        QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(8, 8));
    });
    Child<QAction>(entry)->trigger();
    QCOMPARE(shown, QStringLiteral("Form_about"));
    QVERIFY(!QApplication::activeModalWidget());
    // The same box each time: it is made once, at start.
    QCOMPARE(m_window->findChildren<QDialog *>(QStringLiteral("Form_about")).size(), 1);
}

// Where the green marks of online members show, in screen coordinates.
static QList<QRect> OnlineMarks(const QListWidget *list)
{
    // The picture is read with the rectangles of the list's items, so it has to show one pixel for
    // each unit of the viewport.
    const QImage shown = list->viewport()->grab().toImage();
    QList<QRect> marks;
    for (int row = 0; row < list->count(); ++row) {
        const QRect rect = list->visualItemRect(list->item(row));
        // Starts empty and grows with every green pixel of the row to the smallest rectangle
        // around them. Pixels from 3,4 to 10,11 give a rectangle at 3,4 that is 8 by 8.
        QRect green;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor c = shown.pixelColor(x, y);
                // Limits in place of one exact colour, so the differing shades inside a mark count
                // while grey, white and black do not.
                if (c.green() > 140 && c.red() < 90 && c.blue() < 110)
                    green |= QRect(x, y, 1, 1);
            }
        }
        // Rows without green add nothing, so the result can be shorter than the list and its
        // positions are not row numbers.
        if (!green.isEmpty())
            marks << green.translated(list->viewport()->mapToGlobal(QPoint()));
    }
    return marks;
}

void MainWindowTest::marksStayClearOfCentredBoxes_data()
{
    QTest::addColumn<QString>("entry");
    QTest::newRow("about box") << "N_About";
    QTest::newRow("history viewer") << "N_Histroy";
}

// The window at its designed size in the middle of the desktop, where a
// first start puts it; the boxes are centred on the desktop too.
void MainWindowTest::marksStayClearOfCentredBoxes()
{
    QFETCH(QString, entry);
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    QRect place(QPoint(), QSize(550, 450));
    // Moves the rectangle without changing its size, unlike setting its edges.
    place.moveCenter(desktop.center());
    m_window->setGeometry(place);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The messages come in before the list is pictured, because the marks depend on who has been
    // heard from.
    m_channel.Deliver("0/PC1对大家说：hi", "10.0.0.1", ChatPort);
    m_channel.Deliver("0/PC3对大家说：hi", "10.0.0.3", ChatPort);
    const QList<QRect> marks = OnlineMarks(Child<QListWidget>(QStringLiteral("List_Friends")));
    // Makes sure there is something to compare: with no marks found, the loop at the end would
    // pass without a check.
    QCOMPARE(marks.size(), 3);
    QRect box;
    WhenModalShown([&box](QWidget *modal) {
        // Read before closing, with the frame included and in screen coordinates like the marks.
        box = modal->frameGeometry();
        modal->close();
    });
    Child<QAction>(entry)->trigger();
    // An empty rectangle intersects nothing, so a box that never appeared would otherwise pass.
    QVERIFY(!box.isEmpty());
    for (const QRect &mark : marks)
        QVERIFY2(!box.intersects(mark), qPrintable(QStringLiteral("a mark at %1,%2 lies under the box")
                                                        .arg(mark.x()).arg(mark.y())));
}

QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
