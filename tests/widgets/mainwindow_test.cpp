#include "app/Unit_main.h"
#include "app/TranscriptColours.h"
#include "modal.h"
#include "controls/ColorButton.h"
#include "controls/InputBox.h"
#include "controls/MsgDlg.h"
#include "messaging/DatagramChannel.h"
#include "messaging/Protocol.h"
#include "util/Gb18030.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitterHandle>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <QXmlStreamReader>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

class FakeChannel final : public DatagramChannel {
public:
    int LocalPort() const override { return ChatPort; }

    void SendDatagram(std::string_view payload) override
    {
        sent << QStringLiteral("%1:%2 %3")
                    .arg(QString::fromStdString(RemoteHost))
                    .arg(RemotePort)
                    .arg(QString::fromLatin1(payload.data(), qsizetype(payload.size())));
    }

    std::string ReadDatagram() override { return m_incoming; }

    // Reports a datagram carrying text as the socket does.
    void Deliver(const std::string &text, const std::string &fromIp, int port)
    {
        m_incoming = EncodePayload(text);
        if (OnDataReceived)
            OnDataReceived(static_cast<int>(m_incoming.size()), fromIp, port);
    }

    // "host:port payload" of each datagram, in sending order.
    QStringList sent;

private:
    std::string m_incoming;
};

// How a datagram carrying text to host's chat port shows in FakeChannel::sent.
QString SentTo(const QString &host, const QString &text)
{
    return host + QStringLiteral(":80 ") + QString::fromStdString(EncodePayload(text.toStdString()));
}

QStringList SentToEach(const QStringList &hosts, const QString &text)
{
    QStringList sent;
    for (const QString &host : hosts)
        sent << SentTo(host, text);
    return sent;
}

// "a,b,c" as a list; "" as an empty one.
QStringList Names(const QString &commaSeparated)
{
    return commaSeparated.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

const QString FriendFile = QStringLiteral("Friend.dat");

// The address book every test starts with, written as a Windows copy
// writes it: GB2312 bytes under a gb2312 declaration.
const std::string StandardBook = R"(<?xml version="1.0" encoding="gb2312" standalone="yes"?>
<Friend>
<大家><Person name="大家"/><Person name="10.0.0.1"/><Person name="PC2"/><Person name="10.0.0.3"/></大家>
<朋友><Person name="大家"/><Person name="PC2"/><Person name="10.0.0.5"/></朋友>
<黑名单><Person name="10.0.0.12"/></黑名单>
</Friend>
)";

void WriteFriendFile(const std::string &xml)
{
    QFile file(FriendFile);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const std::string bytes = Utf8ToGb18030(xml);
    QCOMPARE(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
}

// The friend file's groups and members as "group:member,member|group:...".
QString FriendFileOnDisk()
{
    QFile file(FriendFile);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(unreadable)");
    const QByteArray bytes = file.readAll();
    QXmlStreamReader xml(QString::fromStdString(Gb18030ToUtf8(std::string_view(bytes.constData(), bytes.size()))));
    QStringList groups;
    xml.readNextStartElement();
    while (xml.readNextStartElement()) {
        QStringList members;
        while (xml.readNextStartElement()) {
            members << xml.attributes().value(QStringLiteral("name")).toString();
            xml.skipCurrentElement();
        }
        groups << xml.name().toString() + QLatin1Char(':') + members.join(QLatin1Char(','));
    }
    if (xml.hasError())
        return QStringLiteral("(ill-formed) ") + xml.errorString();
    return groups.join(QLatin1Char('|'));
}

void RemoveFriendFile()
{
    QFile::remove(FriendFile);
    QDir().rmdir(FriendFile);
}

const QTime FixedTime(9, 5, 7);
const QString Stamp = QStringLiteral("09:05:07");

QColor Rgb(int red, int green, int blue)
{
    return QColor(red, green, blue);
}

struct Fragment {
    QString text;
    QTextCharFormat format;
};

// The formatted runs of one transcript line.
std::vector<Fragment> Fragments(const QTextBlock &block)
{
    std::vector<Fragment> fragments;
    for (auto it = block.begin(); !it.atEnd(); ++it)
        fragments.push_back({it.fragment().text(), it.fragment().charFormat()});
    return fragments;
}

QStringList NodeTexts(const QTreeWidget *tree)
{
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts << tree->topLevelItem(i)->text(0);
    return texts;
}

QStringList EntryTexts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

QStringList BoxTexts(const QList<MsgDlg::BoxRequest> &boxes)
{
    QStringList texts;
    for (const MsgDlg::BoxRequest &box : boxes)
        texts << box.text;
    return texts;
}

// A transcript line as the view shows it.
QString Line(const QString &text)
{
    return text + QStringLiteral("　") + Stamp + QLatin1Char('\n');
}

} // namespace

class MainWindowTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void layoutSizes_data();
    void layoutSizes();
    void layoutFillsByAlignment_data();
    void layoutFillsByAlignment();
    void colours_data();
    void colours();
    void captionsFontsAndAccessibleNames();
    void hiddenPictures();
    void colourButtonsReplaceDesignedOnes();
    void menus_data();
    void menus();

    void sendKeys_data();
    void sendKeys();
    void ctrlEnterTrimsBothEndsOnRelease_data();
    void ctrlEnterTrimsBothEndsOnRelease();
    void altSLeavesTextUntrimmed();
    void inputLimit_data();
    void inputLimit();
    void escapeMinimises_data();
    void escapeMinimises();
    void optionsButton_data();
    void optionsButton();
    void sendButtonClick();

    void messengerMode();
    void privateMode();
    void colourDialog_data();
    void colourDialog();
    void stayOnTop();
    void exitAsksAndStoresPendingLog_data();
    void exitAsksAndStoresPendingLog();
    void currentGroupColour_data();
    void currentGroupColour();
    void friendItemHeight();

    void transcriptFormats_data();
    void transcriptFormats();
    void transcriptColourValues_data();
    void transcriptColourValues();
    void transcriptShowsMarkupLiterally();
    void transcriptKeepsCaretAtEndAndScrolls();
    void transcriptFillsPendingLog();
    void transcriptDropsOldestLinesInBatches();
    void transcriptTakesABatchInOneEdit();
    void transcriptBatchPastTheCapKeepsTheNewest();
    void transcriptFormatsStayBoundedWhateverTheColours();

    void startUpLoadsBookAndAnnounces();
    void menusDriveAddressBook_data();
    void menusDriveAddressBook();
    void treeClickFillsFriends_data();
    void treeClickFillsFriends();
    void friendFileFailureClosesWindow();
    void sendThroughWindow();
    void sendCountsShownLines_data();
    void sendCountsShownLines();
    void receiveThroughWindow_data();
    void receiveThroughWindow();
    void messengerBoxComesBeforeLine();
    void departureOnDestroy_data();
    void departureOnDestroy();

    void aboutEntriesShowAboutBox_data();
    void aboutEntriesShowAboutBox();

private:
    void MakeWindow(const std::string &computerName = "PC2");
    template <typename T>
    T *Child(const QString &name) const;
    TColorButton *ColourButton(const QString &caption) const;
    void ShowWindow();
    void ClickGroup(int index);
    QString Transcript() const;

    QTemporaryDir m_folder;
    FakeChannel m_channel;
    std::unique_ptr<TForm_main> m_window;
    QList<MsgDlg::BoxRequest> m_boxes;
    int m_answer = IDOK;
    // Runs as each box is asked, before it is answered.
    std::function<void()> m_whileBoxOpen;
    QList<InputBox::Request> m_inputs;
    std::optional<QString> m_inputAnswer;
};

void MainWindowTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(QDir::setCurrent(m_folder.path()));
}

void MainWindowTest::init()
{
    m_boxes.clear();
    m_answer = IDOK;
    m_whileBoxOpen = nullptr;
    MsgDlg::SetScriptedAnswerer([this](const MsgDlg::BoxRequest &request) {
        m_boxes.append(request);
        if (m_whileBoxOpen)
            m_whileBoxOpen();
        return m_answer;
    });
    m_inputs.clear();
    m_inputAnswer.reset();
    InputBox::SetScriptedAnswerer([this](const InputBox::Request &request) {
        m_inputs.append(request);
        return m_inputAnswer;
    });
    WriteFriendFile(StandardBook);
    m_channel.sent.clear();
    MakeWindow();
}

void MainWindowTest::cleanup()
{
    m_window.reset();
    MsgDlg::SetScriptedAnswerer({});
    InputBox::SetScriptedAnswerer({});
    m_whileBoxOpen = nullptr;
    RemoveFriendFile();
}

void MainWindowTest::MakeWindow(const std::string &computerName)
{
    m_window.reset();
    m_window = std::make_unique<TForm_main>(
        MainWindowServices{&m_channel, [computerName] { return computerName; }, [] { return FixedTime; }});
}

template <typename T>
T *MainWindowTest::Child(const QString &name) const
{
    T *child = m_window->findChild<T *>(name);
    if (!child)
        qWarning("no child %s", qPrintable(name));
    return child;
}

TColorButton *MainWindowTest::ColourButton(const QString &caption) const
{
    for (TColorButton *button : m_window->findChildren<TColorButton *>()) {
        if (button->text() == caption)
            return button;
    }
    return nullptr;
}

void MainWindowTest::ShowWindow()
{
    m_window->setGeometry(20, 20, 550, 450);
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

// Clicks the group's node as the user does.
void MainWindowTest::ClickGroup(int index)
{
    auto *tree = Child<QTreeWidget>(QStringLiteral("TreeV_Team"));
    const QRect node = tree->visualItemRect(tree->topLevelItem(index));
    QVERIFY(!node.isEmpty());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, node.center());
}

QString MainWindowTest::Transcript() const
{
    return m_window->findChild<QTextEdit *>(QStringLiteral("Chat_Content"))->toPlainText();
}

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
    QRect actual = widget->geometry();
    // A splitter handle reaches into its neighbours for grabbing; its bar is
    // the contents rectangle.
    if (qobject_cast<const QSplitterHandle *>(widget))
        actual = widget->contentsRect().translated(actual.topLeft());
    if (geometry.x() >= 0)
        QCOMPARE(actual.x(), geometry.x());
    if (geometry.y() >= 0)
        QCOMPARE(actual.y(), geometry.y());
    if (geometry.width() >= 0)
        QCOMPARE(actual.width(), geometry.width());
    if (geometry.height() >= 0)
        QCOMPARE(actual.height(), geometry.height());
}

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
    QTRY_COMPARE(m_window->size(), windowSize);
    const auto geometry = [this](const char *name) { return Child<QWidget>(QString::fromLatin1(name))->geometry(); };

    const QRect background = geometry("Panel_BG");
    QCOMPARE(geometry("Panel_R_line").right(), background.width() - 1);
    QCOMPARE(geometry("Panel_B_line").bottom(), background.height() - 1);
    QCOMPARE(geometry("Panel_B_line").width(), background.width());
    const QRect content = geometry("Panel_Obj");
    QCOMPARE(content.size(), background.size() - QSize(5, 2));
    QCOMPARE(geometry("Panel_Top").height() + 36, content.height());
    QCOMPARE(geometry("Panel_Bottom").width(), content.width());
    QCOMPARE(geometry("Chat_edit").width() + 139, content.width());
    QCOMPARE(geometry("Chat_Content").right() + 1 + 2, geometry("Panel_List").x());
    QCOMPARE(geometry("Panel_List").right() + 1, content.width());
    QCOMPARE(geometry("Panel_List").width(), 139);
    QCOMPARE(geometry("TreeV_Team").height(), 73);
    QCOMPARE(geometry("Panel_List").height(), geometry("Panel_Top").height());
}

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
    if (role == QPalette::Window)
        QVERIFY(widget->autoFillBackground());
}

void MainWindowTest::captionsFontsAndAccessibleNames()
{
    QCOMPARE(Child<QLabel>(QStringLiteral("Panel_TTitle"))->text(), QStringLiteral("  好友组"));
    QCOMPARE(Child<QLabel>(QStringLiteral("Panel_FTitle"))->text(), QStringLiteral("  好友"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Mirelo Chat"));

    const QFont font = Child<QWidget>(QStringLiteral("Chat_edit"))->font();
    QCOMPARE(font.families().value(0), QStringLiteral("SimSun"));
    QCOMPARE(font.families().value(1), QStringLiteral("WenQuanYi Zen Hei"));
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

void MainWindowTest::hiddenPictures()
{
    ShowWindow();
    QVERIFY(!Child<QWidget>(QStringLiteral("Panel_Img"))->isVisible());
    for (const char *name : {"Img_null", "Image_Min", "Image_close", "Image_logo"}) {
        const QLabel *picture = Child<QLabel>(QString::fromLatin1(name));
        QVERIFY(picture);
        QCOMPARE(picture->pixmap().size(), QSize(16, 16));
    }
    // The hidden panel takes no room: the content starts at the top of the
    // window's contents.
    QCOMPARE(Child<QWidget>(QStringLiteral("Panel_BG"))->y(), m_window->contentsMargins().top());
}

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
        QVERIFY(button->objectName().isEmpty());
    }
    QVERIFY(ColourButton(QStringLiteral("发送")));
    QVERIFY(ColourButton(QStringLiteral("选项")));
}

void MainWindowTest::menus_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("caption");

    QTest::newRow("N_ManF") << "Menu_Set" << "N_ManF" << "好友管理";
    QTest::newRow("N_AddF") << "N_ManF" << "N_AddF" << "添加好友";
    QTest::newRow("N_DelF") << "N_ManF" << "N_DelF" << "删除好友";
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
    for (QAction *candidate : owner->actions()) {
        if (candidate->objectName() == entry)
            action = candidate;
    }
    QVERIFY2(action, qPrintable(entry));
    QCOMPARE(action->text(), caption);
    QVERIFY(!action->text().contains(QLatin1Char('&')));
    if (entry == QLatin1String("N_Show"))
        QCOMPARE(owner->defaultAction(), action);
}

void MainWindowTest::sendKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("sends");

    QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << 1;
    QTest::newRow("Ctrl+keypad Enter") << int(Qt::Key_Enter)
                                       << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::KeypadModifier) << 1;
    QTest::newRow("Ctrl+Shift+Enter") << int(Qt::Key_Return)
                                      << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier) << 1;
    QTest::newRow("Alt+S") << int(Qt::Key_S) << Qt::KeyboardModifiers(Qt::AltModifier) << 1;
    QTest::newRow("Alt+Shift+S") << int(Qt::Key_S) << Qt::KeyboardModifiers(Qt::AltModifier | Qt::ShiftModifier)
                                 << 1;
    QTest::newRow("Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << 0;
    QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 0;
    QTest::newRow("S") << int(Qt::Key_S) << Qt::KeyboardModifiers() << 0;
    QTest::newRow("Ctrl+S") << int(Qt::Key_S) << Qt::KeyboardModifiers(Qt::ControlModifier) << 0;
}

void MainWindowTest::sendKeys()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, sends);

    QSignalSpy spy(m_window.get(), &TForm_main::sendRequested);
    QTest::keyClick(Child<QWidget>(QStringLiteral("Chat_edit")), Qt::Key(key), modifiers);
    QCOMPARE(spy.count(), sends);
}

void MainWindowTest::ctrlEnterTrimsBothEndsOnRelease_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("expected");

    QTest::newRow("caret at end") << " \thello \n" << 9 << "hello";
    QTest::newRow("caret at start") << "hello" << 0 << "hello";
    QTest::newRow("caret inside keeps that break") << " ab cd " << 3 << "ab\n cd";
    QTest::newRow("blanks only") << "  \n " << 4 << "";
    QTest::newRow("full-width space stays") << "　hi　" << 4 << "　hi　";
}

void MainWindowTest::ctrlEnterTrimsBothEndsOnRelease()
{
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(QString, expected);

    // No chat target: the send refuses and leaves the text to the keys.
    Child<QListWidget>(QStringLiteral("List_Friends"))->setCurrentRow(-1);
    auto *edit = Child<QPlainTextEdit>(QStringLiteral("Chat_edit"));
    edit->setPlainText(text);
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(caret);
    edit->setTextCursor(cursor);

    QTest::keyPress(edit, Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(edit->toPlainText().contains(QLatin1Char('\n')));
    QTest::keyRelease(edit, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(edit->toPlainText(), expected);

    // Any key press disarms the trim: a typed trailing blank stays.
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_Space);
    QCOMPARE(edit->toPlainText(), expected + QLatin1Char(' '));
}

void MainWindowTest::altSLeavesTextUntrimmed()
{
    Child<QListWidget>(QStringLiteral("List_Friends"))->setCurrentRow(-1);
    auto *edit = Child<QPlainTextEdit>(QStringLiteral("Chat_edit"));
    edit->setPlainText(QStringLiteral("  abc \n"));
    edit->moveCursor(QTextCursor::End);

    QTest::keyClick(edit, Qt::Key_S, Qt::AltModifier);
    QCOMPARE(edit->toPlainText(), QStringLiteral("  abc \n"));
}

void MainWindowTest::inputLimit_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<QString>("expected");

    const QString a498(498, QLatin1Char('a'));
    const QString a499(499, QLatin1Char('a'));
    QTest::newRow("ASCII paste cut at 500") << "" << QString(600, QLatin1Char('x')) << QString(500, QLatin1Char('x'));
    QTest::newRow("Chinese counts two") << "" << QString(300, QChar(0x6C49)) << QString(250, QChar(0x6C49));
    QTest::newRow("no half Chinese character") << a499 << QStringLiteral("汉") << a499;
    QTest::newRow("fits exactly") << a498 << QStringLiteral("汉x") << a498 + QStringLiteral("汉");
    QTest::newRow("line break counts two") << a498 << QStringLiteral("\nb") << a498 + QStringLiteral("\n");
    QTest::newRow("four-byte character whole or not at all")
        << a498 << QStringLiteral("\U0001F600") << a498;
    QTest::newRow("within the limit") << "abc" << QStringLiteral("汉字") << QStringLiteral("abc汉字");
}

void MainWindowTest::inputLimit()
{
    QFETCH(QString, before);
    QFETCH(QString, inserted);
    QFETCH(QString, expected);

    auto *edit = Child<QPlainTextEdit>(QStringLiteral("Chat_edit"));
    edit->setPlainText(before);
    edit->moveCursor(QTextCursor::End);
    edit->insertPlainText(inserted);
    QCOMPARE(edit->toPlainText(), expected);

    // Typing into a full box adds nothing.
    if (expected.size() == 500) {
        QTest::keyClick(edit, Qt::Key_Z);
        QCOMPARE(edit->toPlainText(), expected);
    }
}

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
        if (QWidget *focus = m_window->focusWidget())
            focus->clearFocus();
        QVERIFY(!m_window->focusWidget());
    } else {
        target = Child<QWidget>(focused);
        target->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), target);
    }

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
    m_window->setGeometry(0, 0, 550, 300);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

    auto *menu = Child<QMenu>(QStringLiteral("Menu_Set"));
    TColorButton *options = ColourButton(QStringLiteral("选项"));
    QTest::mousePress(options, button, {}, QPoint(10, 10));
    QCOMPARE(menu->isVisible(), opens);
    if (opens) {
        const QWidget *designed = Child<QWidget>(QStringLiteral("Btn_Set"));
        QCOMPARE(menu->pos(), designed->parentWidget()->mapToGlobal(designed->pos()));
    }
    // Releasing the button leaves the menu open and the button up.
    QTest::mouseRelease(options, button, {}, QPoint(10, 10));
    QCOMPARE(menu->isVisible(), opens);
    menu->close();
    QVERIFY(!options->isDown());
}

void MainWindowTest::sendButtonClick()
{
    ShowWindow();
    QSignalSpy spy(m_window.get(), &TForm_main::sendRequested);
    QTest::mouseClick(ColourButton(QStringLiteral("发送")), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    // The options button has no click handler: Space does nothing.
    TColorButton *options = ColourButton(QStringLiteral("选项"));
    options->setFocus();
    QTest::keyClick(options, Qt::Key_Space);
    QCOMPARE(spy.count(), 1);
    QVERIFY(!Child<QMenu>(QStringLiteral("Menu_Set"))->isVisible());
}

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
    QVERIFY(m_boxes.isEmpty());
}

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
    WhenModalShown([&](QWidget *modal) {
        auto *dialog = qobject_cast<QColorDialog *>(modal);
        QVERIFY(dialog);
        preset = dialog->currentColor();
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
    QWidget other;
    other.setGeometry(600, 20, 100, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    const QRect placement = m_window->geometry();
    auto *entry = Child<QAction>(QStringLiteral("N_StayTop"));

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
    QTest::newRow("closed without answer") << IDCANCEL << true;
}

void MainWindowTest::exitAsksAndStoresPendingLog()
{
    QFETCH(int, answer);
    QFETCH(bool, closes);
    ShowWindow();
    m_window->AppendTranscript("a", 0, 0);
    m_answer = answer;

    Child<QAction>(QStringLiteral("N_Exit"))->trigger();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].kind, MsgDlg::BoxKind::YesNo);
    QCOMPARE(m_boxes[0].text, QStringLiteral("你确定要退出？"));
    QCOMPARE(m_window->isVisible(), !closes);
    QCOMPARE(m_window->pendingLog().Lines().size(), closes ? 0u : 2u);
}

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
    option.state = QStyle::State_Enabled | QStyle::State_Active | QStyle::StateFlag(state);
    QImage image(120, 16, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    tree->itemDelegate()->paint(&painter, option, tree->model()->index(0, 0));
    painter.end();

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

void MainWindowTest::friendItemHeight()
{
    ShowWindow();
    auto *list = Child<QListWidget>(QStringLiteral("List_Friends"));
    list->addItems({QStringLiteral("大家"), QStringLiteral("192.168.0.2")});
    QCOMPARE(list->visualItemRect(list->item(0)).height(), 13);
    QCOMPARE(list->visualItemRect(list->item(1)).top(), 13);
}

void MainWindowTest::transcriptFormats_data()
{
    QTest::addColumn<QString>("computerName");
    QTest::addColumn<QString>("text");
    QTest::addColumn<unsigned>("style");
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("underline");

    QTest::newRow("other host") << "PC2" << "PC1对大家说：hello" << 0u << "PC1对大家说：" << "hello　" << false
                                << false;
    QTest::newRow("own name, other case") << "pc1" << "PC1对大家说：hello" << 0u << "PC1对大家说：" << "hello　"
                                          << false << true;
    QTest::newRow("notice") << "PC2" << "***PC3现在在线" << 5u << "" << "***PC3现在在线　" << true << true;
    QTest::newRow("two colons") << "PC2" << "A对B说：x：y" << 0u << "A对B说：" << "x：y　" << false << false;
    QTest::newRow("empty text") << "PC2" << "" << 0u << "" << "　" << false << false;
}

void MainWindowTest::transcriptFormats()
{
    QFETCH(QString, computerName);
    QFETCH(QString, text);
    QFETCH(unsigned, style);
    QFETCH(QString, head);
    QFETCH(QString, body);
    QFETCH(bool, bold);
    QFETCH(bool, underline);
    MakeWindow(computerName.toStdString());

    m_window->AppendTranscript(text.toStdString(), 255, style);

    const QTextDocument *document = Child<QTextEdit>(QStringLiteral("Chat_Content"))->document();
    QCOMPARE(document->toPlainText(), text + QStringLiteral("　") + Stamp + QLatin1Char('\n'));
    std::vector<Fragment> fragments = Fragments(document->firstBlock());
    if (head.isEmpty())
        fragments.insert(fragments.begin(), Fragment{});
    QCOMPARE(fragments.size(), 3u);

    const Fragment &headPart = fragments[0];
    QCOMPARE(headPart.text, head);
    if (!head.isEmpty()) {
        QCOMPARE(headPart.format.fontPointSize(), 10.0);
        QCOMPARE(headPart.format.foreground().color(), Rgb(0, 0, 0));
        QVERIFY(!headPart.format.fontUnderline());
        QCOMPARE(headPart.format.fontWeight(), int(QFont::Normal));
    }

    const Fragment &bodyPart = fragments[1];
    QCOMPARE(bodyPart.text, body);
    QCOMPARE(bodyPart.format.fontPointSize(), 10.0);
    QCOMPARE(bodyPart.format.foreground().color(), Rgb(255, 0, 0));
    QCOMPARE(bodyPart.format.fontWeight(), int(bold ? QFont::Bold : QFont::Normal));
    QCOMPARE(bodyPart.format.fontUnderline(), underline);
    QVERIFY(!bodyPart.format.fontItalic());

    const Fragment &stampPart = fragments[2];
    QCOMPARE(stampPart.text, Stamp);
    QCOMPARE(stampPart.format.fontPointSize(), 7.0);
    QCOMPARE(stampPart.format.foreground().color(), Rgb(0, 0, 0));
    QVERIFY(!stampPart.format.fontUnderline());
    QCOMPARE(stampPart.format.fontWeight(), int(QFont::Normal));
}

void MainWindowTest::transcriptColourValues_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QColor>("plain"); // invalid: a colour of the palette
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("role");

    const int active = QPalette::Active;
    QTest::newRow("red") << 255 << Rgb(255, 0, 0) << 0 << 0;
    QTest::newRow("blue") << 16711680 << Rgb(0, 0, 255) << 0 << 0;
    QTest::newRow("window colour") << 9744061 << Rgb(189, 174, 148) << 0 << 0;
    QTest::newRow("system button face") << int(0x8000000F) << QColor() << active << int(QPalette::Button);
    QTest::newRow("system window text") << int(0x80000008) << QColor() << active << int(QPalette::Text);
    QTest::newRow("system highlight") << int(0x8000000D) << QColor() << active << int(QPalette::Highlight);
    QTest::newRow("unknown system colour") << int(0x800000FF) << QColor() << active << int(QPalette::Text);
    QTest::newRow("no colour") << 0x1FFFFFFF << QColor() << active << int(QPalette::Text);
    QTest::newRow("default colour") << 0x20000000 << QColor() << active << int(QPalette::Text);
}

void MainWindowTest::transcriptColourValues()
{
    QFETCH(int, value);
    QFETCH(QColor, plain);
    QFETCH(int, group);
    QFETCH(int, role);
    auto *transcript = Child<QTextEdit>(QStringLiteral("Chat_Content"));
    const QColor expected =
        plain.isValid() ? plain
                        : transcript->palette().color(QPalette::ColorGroup(group), QPalette::ColorRole(role));

    m_window->AppendTranscript("x", value, 0);
    QCOMPARE(Fragments(transcript->document()->firstBlock()).at(0).format.foreground().color(), expected);
}

void MainWindowTest::transcriptShowsMarkupLiterally()
{
    const QString text = QStringLiteral("PC1对大家说：<b>bold</b> &amp; <img src=\"x.png\"> <a href=\"http://x\">x</a>");
    m_window->AppendTranscript(text.toStdString(), 0, 0);

    const QTextDocument *document = Child<QTextEdit>(QStringLiteral("Chat_Content"))->document();
    QCOMPARE(document->toPlainText(), text + QStringLiteral("　") + Stamp + QLatin1Char('\n'));
    for (const Fragment &fragment : Fragments(document->firstBlock())) {
        QVERIFY(!fragment.format.isImageFormat());
        QVERIFY(!fragment.format.isAnchor());
        QCOMPARE(fragment.format.fontWeight(), int(QFont::Normal));
    }
}

void MainWindowTest::transcriptKeepsCaretAtEndAndScrolls()
{
    ShowWindow();
    auto *transcript = Child<QTextEdit>(QStringLiteral("Chat_Content"));
    for (int i = 0; i < 100; ++i)
        m_window->AppendTranscript("PC1对大家说：line " + std::to_string(i), 0, 0);

    QCOMPARE(transcript->document()->blockCount(), 101);
    const QTextCursor caret = transcript->textCursor();
    QVERIFY(!caret.hasSelection());
    QCOMPARE(caret.position(), transcript->document()->characterCount() - 1);
    QVERIFY(transcript->verticalScrollBar()->maximum() > 0);
    QCOMPARE(transcript->verticalScrollBar()->value(), transcript->verticalScrollBar()->maximum());
    QVERIFY(transcript->viewport()->rect().contains(transcript->cursorRect()));
}

void MainWindowTest::transcriptFillsPendingLog()
{
    m_window->AppendTranscript("PC1对大家说：one", 0, 0);
    m_window->AppendTranscript("***PC3现在在线", 255, 5);

    const std::deque<std::string> expected{"(09:05:07)", "***PC3现在在线　", "(09:05:07)", "PC1对大家说：one　"};
    QVERIFY(m_window->pendingLog().Lines() == expected);
}

void MainWindowTest::transcriptDropsOldestLinesInBatches()
{
    const QTextDocument *document = Child<QTextEdit>(QStringLiteral("Chat_Content"))->document();
    const auto append = [this](int number) {
        m_window->AppendTranscript("PC1对大家说：line " + std::to_string(number), 255, 0);
    };
    for (int number = 0; number < 20999; ++number)
        append(number);
    QCOMPARE(document->blockCount(), 21000);

    append(20999);
    QCOMPARE(document->blockCount(), 20001);
    QCOMPARE(document->firstBlock().text(), QStringLiteral("PC1对大家说：line 1000　") + Stamp);
    const std::vector<Fragment> first = Fragments(document->firstBlock());
    QCOMPARE(first.size(), 3u);
    QCOMPARE(first[0].format.foreground().color(), Rgb(0, 0, 0));
    QCOMPARE(first[1].format.foreground().color(), Rgb(255, 0, 0));
    QCOMPARE(first[1].format.fontPointSize(), 10.0);
    QCOMPARE(first[2].format.fontPointSize(), 7.0);
    QCOMPARE(document->lastBlock().previous().text(), QStringLiteral("PC1对大家说：line 20999　") + Stamp);
    // The pending log keeps every line.
    QCOMPARE(m_window->pendingLog().Lines().size(), 42000u);
}

void MainWindowTest::transcriptTakesABatchInOneEdit()
{
    ShowWindow();
    auto *transcript = Child<QTextEdit>(QStringLiteral("Chat_Content"));
    QSignalSpy changes(transcript->document(), &QTextDocument::contentsChange);

    m_window->AppendTranscriptLines({{"PC1对大家说：one", 16711680, 0}, {"***PC3现在在线", 255, 5}, {"PC2对大家说：mine", 0, 0}});

    QCOMPARE(changes.size(), 1);
    QCOMPARE(Transcript(), Line(QStringLiteral("PC1对大家说：one")) + Line(QStringLiteral("***PC3现在在线"))
                               + Line(QStringLiteral("PC2对大家说：mine")));
    // Each line formatted as when added alone.
    const std::vector<Fragment> notice = Fragments(transcript->document()->findBlockByNumber(1));
    QCOMPARE(notice[0].format.foreground().color(), Rgb(255, 0, 0));
    QCOMPARE(notice[0].format.fontWeight(), int(QFont::Bold));
    const std::vector<Fragment> mine = Fragments(transcript->document()->findBlockByNumber(2));
    QVERIFY(mine[1].format.fontUnderline());
    const std::deque<std::string> expected{"(09:05:07)", "PC2对大家说：mine　", "(09:05:07)", "***PC3现在在线　",
                                           "(09:05:07)", "PC1对大家说：one　"};
    QVERIFY(m_window->pendingLog().Lines() == expected);
    QCOMPARE(transcript->verticalScrollBar()->value(), transcript->verticalScrollBar()->maximum());
    QVERIFY(transcript->viewport()->rect().contains(transcript->cursorRect()));
}

void MainWindowTest::transcriptBatchPastTheCapKeepsTheNewest()
{
    const auto lines = [](int first, int count) {
        std::vector<TranscriptEntry> batch;
        for (int number = first; number < first + count; ++number)
            batch.push_back({"PC1对大家说：line " + std::to_string(number), 255, 0});
        return batch;
    };
    const QTextDocument *document = Child<QTextEdit>(QStringLiteral("Chat_Content"))->document();
    m_window->AppendTranscriptLines(lines(0, 20000));
    QCOMPARE(document->blockCount(), 20001);

    m_window->AppendTranscriptLines(lines(20000, 1500));

    QCOMPARE(document->blockCount(), 20001);
    QCOMPARE(document->firstBlock().text(), QStringLiteral("PC1对大家说：line 1500　") + Stamp);
    QCOMPARE(document->lastBlock().previous().text(), QStringLiteral("PC1对大家说：line 21499　") + Stamp);
    QCOMPARE(m_window->pendingLog().Lines().size(), 43000u);
}

void MainWindowTest::transcriptFormatsStayBoundedWhateverTheColours()
{
    const QTextDocument *document = Child<QTextEdit>(QStringLiteral("Chat_Content"))->document();
    std::vector<TranscriptEntry> batch;
    for (std::int32_t colour = 0; colour < 20000; ++colour)
        batch.push_back({"PC1对大家说：hi", colour * 811, 0});
    m_window->AppendTranscriptLines(batch);

    QVERIFY(static_cast<std::size_t>(document->allFormats().size()) < 2 * MaxExactColours + 100);
    QCOMPARE(Fragments(document->findBlockByNumber(1))[1].format.foreground().color(), Rgb(0x2B, 0x03, 0x00));
}

void MainWindowTest::startUpLoadsBookAndAnnounces()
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

void MainWindowTest::menusDriveAddressBook_data()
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

    const QString everyone = QStringLiteral("大家:大家,10.0.0.1,PC2,10.0.0.3");
    const QString friends = QStringLiteral("朋友:大家,PC2,10.0.0.5");
    const QString blackList = QStringLiteral("黑名单:10.0.0.12");
    const QString everyoneList = QStringLiteral("大家,10.0.0.1,PC2,10.0.0.3");
    const QString tree = QStringLiteral("大家,朋友,黑名单");
    const auto file = [](const QStringList &groups) { return groups.join(QLatin1Char('|')); };

    QTest::newRow("N_Add adds a group at the end")
        << "N_Add" << 0 << 0 << "同事" << "增加组" << "" << "大家,朋友,黑名单,同事" << everyoneList
        << file({everyone, friends, blackList, QStringLiteral("同事:大家,PC2")});
    QTest::newRow("N_Rename keeps the node's place")
        << "N_Rename" << 1 << 0 << "同学" << "修改组名" << "" << "大家,同学,黑名单" << everyoneList
        << file({everyone, blackList, QStringLiteral("同学:大家,PC2,10.0.0.5")});
    QTest::newRow("N_Del asks and removes")
        << "N_Del" << 1 << 0 << "" << "" << "确定删除 朋友？" << "大家,黑名单" << everyoneList
        << file({everyone, blackList});
    QTest::newRow("N_AddF appends to the list")
        << "N_AddF" << 0 << 0 << "10.0.0.9" << "增加 '大家' 组中的好友" << "" << tree
        << "大家,10.0.0.1,PC2,10.0.0.3,10.0.0.9"
        << file({everyone + QStringLiteral(",10.0.0.9"), friends, blackList});
    QTest::newRow("N_DelF removes the selected entry")
        << "N_DelF" << 0 << 1 << "" << "" << "确定删除 10.0.0.1？" << tree << "大家,PC2,10.0.0.3"
        << file({QStringLiteral("大家:大家,PC2,10.0.0.3"), friends, blackList});
}

void MainWindowTest::menusDriveAddressBook()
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
}

void MainWindowTest::treeClickFillsFriends_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<QString>("friends");

    QTest::newRow("朋友") << 1 << "大家,PC2,10.0.0.5";
    QTest::newRow("黑名单") << 2 << "10.0.0.12";
}

void MainWindowTest::treeClickFillsFriends()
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

void MainWindowTest::friendFileFailureClosesWindow()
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

void MainWindowTest::sendThroughWindow()
{
    ShowWindow();
    m_channel.sent.clear();
    auto *edit = Child<QPlainTextEdit>(QStringLiteral("Chat_edit"));
    edit->setFocus();

    QTest::keyClicks(edit, QStringLiteral("hello"));
    QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);

    QCOMPARE(m_channel.sent,
             SentToEach(Names(QStringLiteral("10.0.0.1,10.0.0.3")), QStringLiteral("0/PC2对大家说：hello")));
    QCOMPARE(edit->toPlainText(), QString());
    QCOMPARE(Transcript(), Line(QStringLiteral("PC2对大家说：hello")));
    QVERIFY(m_boxes.isEmpty());
}

void MainWindowTest::sendCountsShownLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("wire"); // empty: refused

    QTest::newRow("five short lines") << "1\n2\n3\n4\n5" << "0/PC2对大家说：1\r\n2\r\n3\r\n4\r\n5";
    QTest::newRow("six short lines") << "1\n2\n3\n4\n5\n6" << "";
    QTest::newRow("one line wrapped into many") << QStringLiteral("hello ").repeated(80).trimmed() << "";
}

void MainWindowTest::sendCountsShownLines()
{
    QFETCH(QString, text);
    QFETCH(QString, wire);
    ShowWindow();
    // A narrow input box.
    m_window->resize(300, 300);
    QTRY_COMPARE(m_window->size(), QSize(300, 300));
    m_channel.sent.clear();
    auto *edit = Child<QPlainTextEdit>(QStringLiteral("Chat_edit"));
    edit->setFocus();
    edit->setPlainText(text);
    edit->moveCursor(QTextCursor::End);

    QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);

    if (wire.isEmpty()) {
        QVERIFY(m_channel.sent.isEmpty());
        QCOMPARE(BoxTexts(m_boxes), QStringList{QStringLiteral("对不起，你灌太多行水了！")});
        QCOMPARE(edit->toPlainText(), text);
    } else {
        QCOMPARE(m_channel.sent, SentToEach(Names(QStringLiteral("10.0.0.1,10.0.0.3")), wire));
        QVERIFY(m_boxes.isEmpty());
        QCOMPARE(edit->toPlainText(), QString());
    }
}

void MainWindowTest::receiveThroughWindow_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("line");      // empty: none
    QTest::addColumn<QString>("replyHost"); // empty: no reply

    const QString chat = QStringLiteral("255/PC1对大家说：hi");
    QTest::newRow("chat from a member") << chat << "10.0.0.1" << "PC1对大家说：hi" << "";
    QTest::newRow("chat from the blacklist dropped") << chat << "10.0.0.12" << "" << "";
    QTest::newRow("probe answered to port 80") << "SysCmd:isonline" << "10.9.8.7" << "" << "10.9.8.7";
    QTest::newRow("probe from the blacklist dropped") << "SysCmd:isonline" << "10.0.0.12" << "" << "";
    QTest::newRow("arrival notice") << "SysCmd:gonline-PC5" << "10.0.0.5" << "***PC5刚刚上线" << "";
}

void MainWindowTest::receiveThroughWindow()
{
    QFETCH(QString, text);
    QFETCH(QString, from);
    QFETCH(QString, line);
    QFETCH(QString, replyHost);
    m_channel.sent.clear();

    m_channel.Deliver(text.toStdString(), from.toStdString(), 5555);

    QCOMPARE(Transcript(), line.isEmpty() ? QString() : Line(line));
    QCOMPARE(m_channel.sent, SentToEach(Names(replyHost), QStringLiteral("SysCmd:online-PC2")));
    QVERIFY(m_boxes.isEmpty());
}

void MainWindowTest::messengerBoxComesBeforeLine()
{
    Child<QAction>(QStringLiteral("N_Message"))->trigger();
    QCOMPARE(m_boxes.size(), 1);
    m_boxes.clear();
    QStringList transcriptWhileOpen;
    m_whileBoxOpen = [&] { transcriptWhileOpen << Transcript(); };

    m_channel.Deliver("255/PC1对大家说：hi", "10.0.0.1", ChatPort);

    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].kind, MsgDlg::BoxKind::Plain);
    QCOMPARE(m_boxes[0].caption, QStringLiteral("Mirelo Chat"));
    QCOMPARE(m_boxes[0].text, QStringLiteral("PC1对大家说：hi"));
    QCOMPARE(transcriptWhileOpen, QStringList{QString()});
    QCOMPARE(Transcript(), Line(QStringLiteral("PC1对大家说：hi")));
    m_whileBoxOpen = nullptr;
}

void MainWindowTest::departureOnDestroy_data()
{
    QTest::addColumn<int>("clickedGroup"); // -1: the group selected at start
    QTest::addColumn<QString>("hosts");

    QTest::newRow("group of the start") << -1 << "10.0.0.1,10.0.0.3";
    QTest::newRow("group chosen later") << 1 << "10.0.0.5";
}

void MainWindowTest::departureOnDestroy()
{
    QFETCH(int, clickedGroup);
    QFETCH(QString, hosts);
    if (clickedGroup >= 0) {
        ShowWindow();
        ClickGroup(clickedGroup);
    }
    m_channel.sent.clear();

    m_window.reset();
    QCOMPARE(m_channel.sent, SentToEach(Names(hosts), QStringLiteral("SysCmd:notonline-PC2")));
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

QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
