// The link between our copies in the main window, against a peer on the
// loopback: the own line's ending, a message from the link confirmed once its
// line is in the journal, the identities shown, a changed key told in red and
// trusted only with the user's yes, and what the start tells.
#include "mainwindow_fixture.h"

#include "app/LinkDesk.h"
#include "history/JournalFormat.h"
#include "link/LinkIdentity.h"
#include "link/LinkService.h"
#include "link/transfer/FileOffer.h"
#include "messaging/LinkDelivery.h"
#include "settings/Unit_Ini.h"
#include "tests/unit/desktop_fakes.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QImage>
#include <QFileInfo>
#include <QMimeData>
#include <QUdpSocket>
#include <QUrl>

#include <algorithm>

namespace {

// The tests pick members by their row in 大家: 0 is the group itself, 1 the loopback peer, 3 the
// address that never greets and so counts as an older copy. A change of order here moves those
// numbers.
const std::string LoopbackBook = R"(<?xml version="1.0" encoding="gb2312" standalone="yes"?>
<Friend>
<大家><Person name="大家"/><Person name="127.0.0.1"/><Person name="PC1"/><Person name="10.0.0.3"/></大家>
<黑名单><Person name="10.0.0.12"/></黑名单>
</Friend>
)";

// A copy of ours on the loopback, with an identity of its own: it shows
// what comes and confirms it at once.
class LoopbackPeer {
public:
    // The peer remembers keys in a folder of its own, so its KnownPeers.txt does not mix with the
    // one the desk keeps in the current directory.
    explicit LoopbackPeer(const std::string &name)
        : m_service(name, m_folder.filePath(QStringLiteral("KnownPeers.txt")).toStdString())
        , m_delivery(m_service, &LinkDelivery::Clock::now, 1)
    {
        m_delivery.Show = [this](const LinkPeer &peer, const LinkMessage &message) {
            shown.push_back(message.text);
            m_delivery.Kept(peer, message.id);
        };
        // Kept as the words the user would read, so a test can compare them with （已送达） directly.
        m_delivery.Settled = [this](MessageId, const DeliveryMark &mark) { marks.push_back(DeliveryMarkText(mark)); };
        const std::optional<LinkIdentity> identity = MakeIdentity();
        fingerprint = identity->fingerprint;
        // Port 0 lets the system choose a free one. The desk runs on the same host, so a fixed
        // number could collide with it.
        m_service.Start(*identity, QHostAddress::LocalHost, 0);
    }

    // Makes itself known to the desk, and learns of it from the answer.
    void Greet(LinkDesk &desk) { m_service.SendHello("127.0.0.1", desk.service().helloPort()); }
    // Turns true only when the desk's answer to Greet has come in.
    bool Knows() const { return m_service.IsOurs("127.0.0.1"); }
    void Say(const std::string &text) { m_delivery.Send({"127.0.0.1"}, 0, text); }
    // Offers the desk one file of name and size.
    void Offer(const std::string &name, std::uint64_t size)
    {
        // Only the offer travels; there is no file behind it. With a single entry, the declared
        // total is just that entry's size.
        FileOffer offer;
        offer.id = NewOfferId();
        offer.declaredTotal = size;
        offer.entries = {{EntryKind::File, name, size}};
        std::vector<Frame> frames;
        // The encoded offer is cut into slices, each sent as a FileOffer frame of its own under
        // the same offer id.
        for (std::string &slice : SliceOffer(offer.id, EncodeOffer(offer)))
            frames.push_back({FrameType::FileOffer, std::move(slice)});
        Fingerprint to;
        QCOMPARE(m_service.SendFileFrames("127.0.0.1", std::move(frames), to), FileSend::Sent);
    }

    Fingerprint fingerprint;
    std::vector<std::string> shown;
    std::vector<std::string> marks;

private:
    // Order matters here: the service's constructor needs the folder's path, and the delivery is
    // built on the service. They are destroyed the other way round, the folder last.
    QTemporaryDir m_folder;
    LinkService m_service;
    LinkDelivery m_delivery;
};

} // namespace

// QObject has to stay the first base, as moc requires. The fixture brings the window, the channel,
// the message boxes seen and the answer given to them.
class LinkDeskTest final : public QObject, private MainWindowFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { EnterFolder(); }
    void init();
    void cleanup();

    void ownLineEndsOnceConfirmed();
    void aMessageIsConfirmedOnceItsLineIsInTheJournal();
    void identitiesOfThisCopyAndOfAMember();
    void aChangedKeyIsRefusedToldAndTrustedOnlyWithYes_data();
    void aChangedKeyIsRefusedToldAndTrustedOnlyWithYes();
    void theStartTellsWhatTheUserShouldKnow_data();
    void theStartTellsWhatTheUserShouldKnow();
    void filesDroppedOnTheWindowAreOffered_data();
    void filesDroppedOnTheWindowAreOffered();
    void textDroppedOnTheInputBoxStaysText();
    void aPastedPictureIsOfferedAsAPngFile();
    void anOfferWhileTheWindowIsAwayBlinksAndNotifies();

private:
    static bool Drop(QWidget &target, const QMimeData &data);
    LinkDesk &Desk() const { return m_window->link(); }
    void StartDesk(std::uint16_t port = 0);
    void Greet(LoopbackPeer &peer);
    void Say(const QString &text);
    void SelectMember(int row);
    QAction *TrustEntry();
    QString MemberWords(int row) const;

    // These three serve only the test that makes its own window with a tray and notifications; the
    // others use the window the fixture makes.
    SettingsVariables m_settings;
    FakeTray m_tray;
    FakeNotifications m_notifications;
};

void LinkDeskTest::init()
{
    // Each LoopbackPeer makes a new key but mostly goes by the name PEER. A pin left from another
    // test would make an honest peer look like one with a changed key.
    QFile::remove(QStringLiteral("KnownPeers.txt"));
    SetUp();
    // Written before the window is made, so that its friend list starts with these members.
    WriteFriendFile(LoopbackBook);
    MakeWindow("PC1");
}

void LinkDeskTest::cleanup()
{
    TearDown();
    QFile::remove(QStringLiteral("KnownPeers.txt"));
    // Without this the next test would start with this one's identity, and "first start" would not
    // be one.
    QFile::remove(QStringLiteral("Identity.pem"));
}

void LinkDeskTest::StartDesk(std::uint16_t port)
{
    // The spy is in place before Start, and wait() counts only a signal that comes while it waits:
    // the helper relies on started being emitted after Start has returned. It is emitted also when
    // the link could not run, as the row with the taken port needs.
    QSignalSpy started(&Desk(), &LinkDesk::started);
    Desk().Start(port, QHostAddress::LocalHost);
    QVERIFY(started.wait(5000));
}

void LinkDeskTest::Greet(LoopbackPeer &peer)
{
    peer.Greet(Desk());
    // The hello and its answer arrive one after the other through the event loop, so both sides
    // are polled. A message sent earlier might not find the link.
    QTRY_VERIFY(peer.Knows() && Desk().service().IsOurs("127.0.0.1"));
}

void LinkDeskTest::Say(const QString &text)
{
    Child<QPlainTextEdit>(QStringLiteral("Chat_edit"))->setPlainText(text);
    ColourButton(QStringLiteral("发送"))->click();
}

void LinkDeskTest::SelectMember(int row)
{
    auto *friends = Child<QListWidget>(QStringLiteral("List_Friends"));
    // Row -1 clears the current row, which is how "nobody selected" is made.
    friends->setCurrentRow(row);
}

QAction *LinkDeskTest::TrustEntry()
{
    auto *menu = Child<QMenu>(QStringLiteral("Menu_Set"));
    // Stands for opening the menu, so that what the window does to its entries at that moment has
    // been done. Each check of the entry's state therefore calls this again instead of keeping the
    // pointer's old state.
    Q_EMIT menu->aboutToShow();
    return menu->findChild<QAction *>(QStringLiteral("N_TrustKey"));
}

void LinkDeskTest::filesDroppedOnTheWindowAreOffered_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("onInput");
    QTest::addColumn<QString>("line");
    const QString offered = QStringLiteral("***向 127.0.0.1 发送文件“dropped 文件.txt”（5 字节）");
    QTest::newRow("a copy of ours") << 1 << false << offered;
    QTest::newRow("a copy of ours, on the input box") << 1 << true << offered;
    QTest::newRow("the group: its copies of ours") << 0 << false << offered;
    QTest::newRow("an older copy") << 3 << false << QStringLiteral("***10.0.0.3 用的不是米雷洛聊天（或无法与它加密连接），不能接收文件，没有发给它。");
    QTest::newRow("nobody selected") << -1 << false << QStringLiteral("***请先选择要发送给的好友，再把文件拖到窗口上。");
}

void LinkDeskTest::filesDroppedOnTheWindowAreOffered()
{
    QFETCH(int, row);
    QFETCH(bool, onInput);
    QFETCH(QString, line);
    StartDesk();
    LoopbackPeer peer("PEER");
    Greet(peer);
    QFile file(QStringLiteral("dropped 文件.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("hello");
    file.close();
    SelectMember(row);
    auto *input = Child<QPlainTextEdit>(QStringLiteral("Chat_edit"));
    // A text edit receives drags on its viewport, not on the outer widget, so the event for the
    // input box has to go there.
    QWidget *target = onInput ? input->viewport() : static_cast<QWidget *>(m_window.get());
    QMimeData data;
    // As file managers give it: the path as text beside the address.
    data.setUrls({QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath())});
    // If the input box took this text, the path would land in the message. The empty box checked
    // below shows that the address wins.
    data.setText(QFileInfo(file).absoluteFilePath());
    QVERIFY(Drop(*target, data));
    QTRY_VERIFY2(Transcript().contains(line), qPrintable(Transcript()));
    QCOMPARE(input->toPlainText(), QString());
    file.remove();
}

// No peer is needed: the text has to reach the input box and must not start an offer, even with a
// member selected.
void LinkDeskTest::textDroppedOnTheInputBoxStaysText()
{
    StartDesk();
    SelectMember(1);
    auto *input = Child<QPlainTextEdit>(QStringLiteral("Chat_edit"));
    QMimeData data;
    data.setText(QStringLiteral("拖来的字"));
    Drop(*input->viewport(), data);
    QCOMPARE(input->toPlainText(), QStringLiteral("拖来的字"));
    QVERIFY(!Transcript().contains(QStringLiteral("发送文件")));
}

// Sends the three events of a drag in their usual order. sendEvent delivers the drop even when the
// enter was refused, which a real drag would not do, so both are asked for acceptance.
bool LinkDeskTest::Drop(QWidget &target, const QMimeData &data)
{
    const QPoint at(5, 5);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &drop);
    return enter.isAccepted() && drop.isAccepted();
}

void LinkDeskTest::aPastedPictureIsOfferedAsAPngFile()
{
    StartDesk();
    LoopbackPeer peer("PEER");
    Greet(peer);
    SelectMember(1);
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(picture);
    auto *input = Child<QPlainTextEdit>(QStringLiteral("Chat_edit"));
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    // What follows 截图- is left out of the comparison, and the ending is checked by itself.
    QTRY_VERIFY2(Transcript().contains(QStringLiteral("***向 127.0.0.1 发送文件“截图-")), qPrintable(Transcript()));
    QVERIFY(Transcript().contains(QStringLiteral(".png”")));
    // The picture must leave no trace in the input box.
    QCOMPARE(input->toPlainText(), QString());
    // Text on the clipboard is pasted as ever.
    QGuiApplication::clipboard()->setText(QStringLiteral("文字"));
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(input->toPlainText(), QStringLiteral("文字"));
}

// The window is hidden in the tray: the offer blinks the icon and is told in
// a notification as plain text, and the notification's click brings back
// the window and 文件传输 with it.
void LinkDeskTest::anOfferWhileTheWindowIsAwayBlinksAndNotifies()
{
    // The fixture's window goes before a second one is made on the same channel, so the two never
    // live side by side. The new one gets the fake tray and notifications, and is not shown, which
    // makes it count as away.
    m_window.reset();
    m_settings = {};
    m_tray = FakeTray();
    m_notifications = FakeNotifications();
    MainWindowServices services{&m_channel, [] { return std::string("PC1"); }, [] { return FixedTime; }, &m_settings,
                                m_folder.filePath(QStringLiteral("Mirelo_Chat.ini")).toStdString(), &m_tray};
    services.notifications = &m_notifications;
    m_window = std::make_unique<TForm_main>(services);
    StartDesk();
    LoopbackPeer peer("PEER");
    Greet(peer);
    auto *transfers = Child<QWidget>(QStringLiteral("Form_transfers"));
    auto *blinking = Child<QTimer>(QStringLiteral("Timer_Tray"));
    QVERIFY(!m_window->isVisible());

    // Tags in the file name show whether the transcript, the log or the notification would read it
    // as markup; all three must keep the characters as they are.
    peer.Offer("<b>a<i>.txt", 5);
    const QString line = QStringLiteral("PEER想发送文件“<b>a<i>.txt”（5 字节）");
    QTRY_VERIFY2(Transcript().contains(line), qPrintable(Transcript()));
    // Kept for the history as every "***" line is.
    const auto logged = m_window->pendingLog().Lines();
    QVERIFY(std::any_of(logged.begin(), logged.end(), [&line](const std::string &text) {
        return QString::fromStdString(text).contains(QStringLiteral("***") + line);
    }));
    QVERIFY(blinking->isActive());
    // The whole list is compared, so a second notification for the same offer fails as well.
    QCOMPARE(m_notifications.shown, (std::vector<NotificationText>{{NoSenderSummary, line.toStdString()}}));
    QVERIFY(!transfers->isVisible());

    // The notification's click. The window and the end of the blinking are checked at once, while
    // 文件传输 may follow a little later and is polled.
    m_notifications.OnActivated();
    QVERIFY(m_window->isVisible());
    QVERIFY(!blinking->isActive());
    QTRY_VERIFY(transfers->isVisible());
    QFile::remove(QStringLiteral("Mirelo_Chat.ini"));
}

// Reads what a screen reader is told about the member; the identity is appended there.
QString LinkDeskTest::MemberWords(int row) const
{
    return Child<QListWidget>(QStringLiteral("List_Friends"))->item(row)->data(Qt::AccessibleDescriptionRole).toString();
}

void LinkDeskTest::ownLineEndsOnceConfirmed()
{
    StartDesk();
    LoopbackPeer peer("PEER");
    Greet(peer);
    // Drops what was sent during the start and the greeting, so that only the message's own
    // datagrams are left to look at.
    m_channel.sent.clear();
    Say(QStringLiteral("over the link"));
    // The older copy gets the datagram; the copy of ours nothing on port 80.
    const QString chat = QString::fromStdString(EncodePayload("0/PC1对大家说：over the link"));
    QCOMPARE(m_channel.sent.filter(chat), QStringList(QStringLiteral("10.0.0.3:80 ") + chat));
    QTRY_COMPARE(Transcript(), Line(QStringLiteral("PC1对大家说：over the link（已送达）")));
    QCOMPARE(peer.shown, std::vector<std::string>{"PC1对大家说：over the link"});
    // The log holds the line once, with the mark already in it, and not a second line for the
    // confirmation.
    QVERIFY(m_window->pendingLog().Lines() ==
            std::deque<std::string>({"(09:05:07)", "PC1对大家说：over the link（已送达）　"}));
}

void LinkDeskTest::aMessageIsConfirmedOnceItsLineIsInTheJournal()
{
    StartDesk();
    LoopbackPeer peer("PEER");
    Greet(peer);
    peer.Say("PEER对大家说：hello 你好");
    // A single mark is expected: the peer hears of success once and of nothing else.
    QTRY_COMPARE(peer.marks, std::vector<std::string>{"（已送达）"});
    // By the time the receipt left, the line was on disk.
    QFile journal(QStringLiteral("History.dat.journal"));
    // Read without polling on purpose. Waiting here would hide a receipt that had left before the
    // line was written.
    QVERIFY(journal.open(QIODevice::ReadOnly));
    const JournalReading reading = ReadJournal(journal.readAll().toStdString());
    QVERIFY(!reading.lines.empty());
    QCOMPARE(reading.lines.back().text, "PEER对大家说：hello 你好　");
    QCOMPARE(Transcript(), Line(QStringLiteral("PEER对大家说：hello 你好")));
}

void LinkDeskTest::identitiesOfThisCopyAndOfAMember()
{
    // Before the start there is no identity to show, and the text is empty.
    QCOMPARE(Desk().OwnIdentity(), std::string());
    StartDesk();
    // Reads the identity from disk again: what the desk shows must be the key that was stored, not
    // another one made for the session.
    const IdentityLoad own = LoadIdentity();
    QCOMPARE(Desk().OwnIdentity(), own.identity->fingerprint.Groups());
    LoopbackPeer peer("PEER");
    Greet(peer);
    // A hello is a claim: the identity shows once a session proved it.
    QCOMPARE(Desk().IdentityOf("127.0.0.1"), std::string());
    Say(QStringLiteral("hi"));
    QTRY_VERIFY(Transcript().contains(QStringLiteral("（已送达）")));
    // The confirmed message needed a session, and that session proved the key; now the peer's own
    // fingerprint shows.
    QCOMPARE(Desk().IdentityOf("127.0.0.1"), peer.fingerprint.Groups());
    QTRY_VERIFY(MemberWords(1).endsWith(QStringLiteral("，身份：") + QString::fromStdString(peer.fingerprint.Groups())));
}

void LinkDeskTest::aChangedKeyIsRefusedToldAndTrustedOnlyWithYes_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("yes") << IDYES;
    QTest::newRow("no") << IDNO;
}

void LinkDeskTest::aChangedKeyIsRefusedToldAndTrustedOnlyWithYes()
{
    QFETCH(int, answer);
    StartDesk();
    std::string pinned;
    {
        LoopbackPeer first("PEER");
        Greet(first);
        Say(QStringLiteral("first"));
        QTRY_VERIFY(Transcript().contains(QStringLiteral("（已送达）")));
        pinned = first.fingerprint.Groups();
    }
    LoopbackPeer changed("PEER");
    // A copy answers an address's hello once a second at most.
    QTest::qWait(1100);
    Greet(changed);
    Say(QStringLiteral("second"));
    QTRY_VERIFY(Transcript().contains(QStringLiteral("PC1对大家说：second（未确认：127.0.0.1）")));
    // The text must not reach the copy with the changed key, not even unconfirmed.
    QVERIFY(changed.shown.empty());
    const QString presented = QString::fromStdString(changed.fingerprint.Groups());
    // Looks through the transcript block by block; at its end the block turns invalid, and the
    // check after the loop fails instead of reading nothing.
    QTextBlock warning = Child<QTextEdit>(QStringLiteral("Chat_Content"))->document()->firstBlock();
    while (warning.isValid() && !warning.text().startsWith(QStringLiteral("***PEER（127.0.0.1）出示的身份与记住的不同")))
        warning = warning.next();
    QVERIFY(warning.isValid());
    QVERIFY(warning.text().contains(QString::fromStdString(pinned)) && warning.text().contains(presented));
    // Red from its start: no head in black.
    QCOMPARE(Fragments(warning)[0].format.foreground().color(), Rgb(255, 0, 0));

    // This member has shown no other key, so there is nothing to trust.
    SelectMember(3);
    QVERIFY(!TrustEntry()->isEnabled());
    SelectMember(1);
    QVERIFY(TrustEntry()->isEnabled());
    m_answer = answer;
    // Clears the boxes seen so far, so the count of one below means the question alone.
    m_boxes.clear();
    TrustEntry()->trigger();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].kind, MsgDlg::BoxKind::YesNo);
    QVERIFY(m_boxes[0].text.contains(presented));
    // After yes no changed key is left and the entry is off again; after no the question stays
    // open.
    QCOMPARE(TrustEntry()->isEnabled(), answer != IDYES);
    // The pin is kept by name, not by address. Yes replaces it with the key presented, no leaves
    // the first one untouched.
    QCOMPARE(Desk().service().PinnedFor("PEER")->Groups(), answer == IDYES ? presented.toStdString() : pinned);

    Say(QStringLiteral("third"));
    if (answer == IDYES) {
        QTRY_VERIFY2(Transcript().contains(QStringLiteral("PC1对127.0.0.1说：third（已送达）")), qPrintable(Transcript()));
        QVERIFY(Transcript().contains(QStringLiteral("***已信任 PEER 的新身份 ") + presented));
    } else {
        QTRY_VERIFY2(Transcript().contains(QStringLiteral("PC1对127.0.0.1说：third（未确认：127.0.0.1）")), qPrintable(Transcript()));
        // Still nothing from any of the messages: saying no keeps the link refused.
        QVERIFY(changed.shown.empty());
    }
}

void LinkDeskTest::theStartTellsWhatTheUserShouldKnow_data()
{
    QTest::addColumn<bool>("damagedIdentity");
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<bool>("running");
    QTest::newRow("first start") << false << false << QString() << true;
    // A damaged identity is told, yet the link runs; only a port that cannot be had keeps it from
    // running.
    QTest::newRow("identity damaged") << true << false << QStringLiteral("Identity.pem") << true;
    QTest::newRow("port taken") << false << true << QStringLiteral("无法使用 UDP 端口") << false;
}

void LinkDeskTest::theStartTellsWhatTheUserShouldKnow()
{
    QFETCH(bool, damagedIdentity);
    QFETCH(bool, portTaken);
    QFETCH(QString, notice);
    QFETCH(bool, running);
    if (damagedIdentity) {
        QFile file(QStringLiteral("Identity.pem"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a key");
    }
    // Lives to the end of the function, so the port stays taken during the whole start. It is
    // bound to port 0 and its real number is read afterwards, which avoids guessing a free one.
    QUdpSocket taken;
    if (portTaken)
        QVERIFY(taken.bind(QHostAddress::LocalHost, 0));
    // From here on only boxes of the link's start are counted.
    m_boxes.clear();
    StartDesk(portTaken ? taken.localPort() : 0);
    QCOMPARE(Desk().service().running(), running);
    if (notice.isEmpty()) {
        QVERIFY(m_boxes.isEmpty());
    } else {
        QCOMPARE(m_boxes.size(), 1);
        QVERIFY2(m_boxes[0].text.contains(notice), qPrintable(m_boxes[0].text));
    }
    // A damaged identity file may be kept under such a name. Removed here, as cleanup deletes only
    // Identity.pem itself and the folder serves all the tests.
    for (const QString &kept : QDir().entryList({QStringLiteral("Identity.pem.bad-*")}))
        QFile::remove(kept);
}

QTEST_MAIN(LinkDeskTest)
#include "link_desk_test.moc"
