// The dialog 局域网好友 and the search behind it.
#include "app/LanFriends.h"
#include "app/LanSearch.h"
#include "messaging/DatagramChannel.h"
#include "messaging/Presence.h"

#include <QAccessible>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTreeWidget>

namespace {

// Takes the socket's place: SendDatagram keeps only RemoteHost as it stands at that moment and
// drops the payload, so sent lists the searched addresses in sending order.
class RecordingChannel final : public DatagramChannel {
public:
    int LocalPort() const override { return ChatPort; }
    void SendDatagram(std::string_view) override { sent << QString::fromStdString(RemoteHost); }
    std::string ReadDatagram() override { return {}; }

    QStringList sent;
};

} // namespace

class LanFriendsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest runs this before each test function and each data row. Channel and presence come first
    // because the search is built on them.
    void init()
    {
        m_channel = std::make_unique<RecordingChannel>();
        m_presence = std::make_unique<Presence>([] { return Presence::Clock::now(); });
        auto search = std::make_unique<LanSearch>(*m_channel, *m_presence, nullptr);
        // Taken before the move, which leaves search empty. The desk owns the object from then on,
        // so this pointer is good only while m_desk lives.
        m_search = search.get();
        // One broadcast address and a range of three hosts make four datagrams for a whole search.
        // The tests count on that number.
        m_search->Networks = [] { return std::vector<LanNetwork>{{"10.0.0.255", *ParseRange("10.0.0.0/24")}}; };
        m_search->Ranges = [] { return std::string("10.1.2.5-10.1.2.7"); };
        // Set anew here since AddToGroup appends to it and cleanup leaves it alone.
        m_book = {"大家", "10.0.0.3"};
        m_search->AddressBook = [this] { return m_book; };
        m_search->model().IsOwnAddress = [](const std::string &a) { return a == "10.0.0.1"; };
        m_search->model().IsBlacklisted = [](const std::string &a) { return a == "10.0.0.66"; };
        m_desk = std::make_unique<LanFriendsDesk>(std::move(search), nullptr);
        // Plays the address book's part. Only the first address of a peer is taken, and it goes
        // into m_book as well, so a later look at the book finds the peer there.
        m_desk->AddToGroup = [this](const std::vector<FoundPeer> &peers) {
            for (const FoundPeer &peer : peers) {
                m_added.push_back(peer.addresses.front());
                m_book.push_back(peer.addresses.front());
            }
        };
    }
    // The desk goes while the channel and presence it works with still exist. m_search and m_rows
    // point to nothing valid until init and Open set them again.
    void cleanup()
    {
        m_desk.reset();
        m_added.clear();
    }

    void opensSearchingEveryNetworkAndRange();
    void rowsComeAsAnswersArrive();
    void rowsNeverScrollSideways();
    void namesShowAsReceived_data();
    void namesShowAsReceived();
    void checkedPeersAreAddedByAddress();
    void refreshStartsFromNoRows();
    void firstStartOpensOnlyWhenSomeoneAnswered();

private:
    // Row and Tip read m_rows, so a test calls this before them. The dialog does not exist
    // earlier.
    LanFriends *Open()
    {
        m_desk->Open();
        m_rows = m_desk->Dialog()->findChild<QTreeWidget *>(QStringLiteral("List_Peers"));
        return m_desk->Dialog();
    }
    // Three column texts and the check state. A cell without a check box also reads as "-",
    // because Qt reports it as unchecked.
    QStringList Row(int row) const
    {
        const QTreeWidgetItem *item = m_rows->topLevelItem(row);
        return {item->text(0), item->text(1), item->text(2),
                item->checkState(0) == Qt::Checked ? QStringLiteral("checked") : QStringLiteral("-")};
    }
    // Goes straight to the search with no socket between, so the tests can look at the rows right
    // after it.
    void Answer(const char *from, const std::string &name) { m_search->Answer(from, name); }
    // The row's tip as it shows.
    QString Tip(int row) const
    {
        // Parsed as HTML, as a tip with markup is: an escaped name comes out as its own
        // characters, while unescaped tags would vanish and fail the comparison.
        return QTextDocumentFragment::fromHtml(m_rows->topLevelItem(row)->toolTip(0)).toPlainText();
    }

    std::unique_ptr<RecordingChannel> m_channel;
    std::unique_ptr<Presence> m_presence;
    LanSearch *m_search = nullptr;
    std::unique_ptr<LanFriendsDesk> m_desk;
    QTreeWidget *m_rows = nullptr;
    std::vector<std::string> m_added;
    std::vector<std::string> m_book;
};

void LanFriendsTest::opensSearchingEveryNetworkAndRange()
{
    QVERIFY(!m_desk->Dialog());
    const LanFriends *dialog = Open();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("局域网好友"));
    QCOMPARE(dialog->accessibleName(), QStringLiteral("局域网好友"));
    QVERIFY(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(!dialog->isModal());
    // Polled, since the sends need not be over when Open returns. The order counts too: the
    // broadcast first, then the range upwards.
    QTRY_COMPARE(m_channel->sent, QStringList({QStringLiteral("10.0.0.255"), QStringLiteral("10.1.2.5"),
                                               QStringLiteral("10.1.2.6"), QStringLiteral("10.1.2.7")}));
    // Its answers show nothing but the rows.
    QVERIFY(m_presence->IsQuietAnswer("10.0.0.2"));
}

void LanFriendsTest::rowsComeAsAnswersArrive()
{
    Open();
    Answer("10.0.0.2", "PCB");
    QCOMPARE(m_rows->topLevelItemCount(), 1);
    // This address is in m_book from the start, so its row carries the mark and comes unchecked.
    // The tags must stay visible as text.
    Answer("10.0.0.3", "<b>PCC</b>");
    // The same name as the first answer: the address joins row 0 instead of making a row.
    Answer("10.1.2.6", "PCB");
    Answer("10.9.9.9", "PCX");
    Answer("10.0.0.1", "ME");
    Answer("10.0.0.66", "BAD");
    // The two long names differ only in their 71st character. Both are cut to 63 characters and an
    // ellipsis and look alike, yet stay two rows; the tip tells them apart.
    Answer("10.0.0.4", std::string(70, 'n'));
    Answer("10.0.0.5", std::string(70, 'n') + "2");
    QCOMPARE(m_rows->topLevelItemCount(), 4);
    QCOMPARE(Row(0), QStringList({QStringLiteral("PCB"), QStringLiteral("10.0.0.2, 10.1.2.6"), QString(),
                                  QStringLiteral("checked")}));
    QCOMPARE(Row(1), QStringList({QStringLiteral("<b>PCC</b>"), QStringLiteral("10.0.0.3"), QStringLiteral("已在通讯录"),
                                  QStringLiteral("-")}));
    QCOMPARE(Row(2)[0], QString(63, QLatin1Char('n')) + QStringLiteral("…"));
    QCOMPARE(Row(3)[0], Row(2)[0]);
    QCOMPARE(Tip(3), QString(70, QLatin1Char('n')) + QStringLiteral("2\n10.0.0.5"));
}

// Long names and many addresses are shortened within the list's width.
void LanFriendsTest::rowsNeverScrollSideways()
{
    LanFriends *dialog = Open();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    Answer("10.0.0.2", std::string(64, 'n'));
    // Four answers with one name make one row with a long address column; with the two other names
    // that is three rows.
    for (int host = 5; host < 9; ++host)
        Answer(("10.1.2." + std::to_string(host)).c_str(), "PCB");
    Answer("10.0.0.3", "PCC");
    QTRY_COMPARE(m_rows->topLevelItemCount(), 3);
    // Lets pending layout work run before anything is measured.
    QCoreApplication::processEvents();
    const QHeaderView *header = m_rows->header();
    QVERIFY2(header->length() <= m_rows->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(header->length()).arg(m_rows->viewport()->width())));
    QVERIFY(!m_rows->horizontalScrollBar()->isVisible());
    // Keeps the fit from being won by squeezing a column to nothing.
    for (int column = 0; column < 3; ++column)
        QVERIFY(header->sectionSize(column) > 40);
}

void LanFriendsTest::namesShowAsReceived_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("PCB") << "PCB";
    QTest::newRow("markup") << QByteArray("<b>PCB</b>&amp;") << "<b>PCB</b>&amp;";
    // One box for each control character: 0x01 and ESC give two, and the "[31m" after ESC stays as
    // plain text.
    QTest::newRow("colour escape") << QByteArray("\x01PC\x1b[31mB") << "□PC□[31mB";
    // The length is given because the constructor would otherwise stop at the NUL.
    QTest::newRow("NUL inside") << QByteArray("PC\0B", 4) << "PC□B";
    QTest::newRow("line breaks and tab") << QByteArray("PC\r\nB\t") << "PC□□B□";
    // C2 85 is one character in UTF-8, U+0085, so two bytes give one box. The literal is split
    // because B is a hex digit and would be read into the escape.
    QTest::newRow("DEL and C1") << QByteArray("A\x7f\xc2\x85" "B") << "A□□B";
    QTest::newRow("right-to-left override") << QByteArray("PC\xe2\x80\xae" "B") << "PC□B";
    QTest::newRow("line separator") << QByteArray("PC\xe2\x80\xa8" "B") << "PC□B";
    // FF never occurs in UTF-8. It turns into the replacement character, not into the box used for
    // control characters.
    QTest::newRow("invalid UTF-8") << QByteArray("PC\xff") << "PC\uFFFD";
    QTest::newRow("Chinese") << QByteArray("电脑") << "电脑";
}

// The screen, the screen reader and the tip show the same characters, each of them.
void LanFriendsTest::namesShowAsReceived()
{
    QFETCH(QByteArray, received);
    QFETCH(QString, shown);
    LanFriends *dialog = Open();
    Answer("10.0.0.2", received.toStdString());
    QCOMPARE(Row(0)[0], shown);
    QCOMPARE(Tip(0), shown + QStringLiteral("\n10.0.0.2"));
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QAccessibleInterface *tree = QAccessible::queryAccessibleInterface(m_rows);
    QVERIFY(tree && tree->tableInterface());
    QCOMPARE(tree->tableInterface()->cellAt(0, 0)->text(QAccessible::Name), shown);
}

void LanFriendsTest::checkedPeersAreAddedByAddress()
{
    const LanFriends *dialog = Open();
    Answer("10.0.0.2", "PCB");
    Answer("10.1.2.6", "PCB");
    Answer("10.0.0.3", "PCC");
    Answer("10.0.0.4", "PCD");
    // Row 1 is in the book and came unchecked, so with this one cleared only row 0 is left to add.
    m_rows->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    auto *add = dialog->findChild<QPushButton *>(QStringLiteral("Btn_Add"));
    add->click();
    // One entry although the row has two addresses: the peer goes in by its first.
    QCOMPARE(m_added, (std::vector<std::string>{"10.0.0.2"}));
    // Added rows say so and are done; the one left out stays as it was.
    QCOMPARE(Row(0), QStringList({QStringLiteral("PCB"), QStringLiteral("10.0.0.2, 10.1.2.6"),
                                  QStringLiteral("已在通讯录"), QStringLiteral("-")}));
    QCOMPARE(Row(2), QStringList({QStringLiteral("PCD"), QStringLiteral("10.0.0.4"), QString(), QStringLiteral("-")}));
    // Nothing is checked any more, so a second click adds nobody twice.
    add->click();
    QCOMPARE(m_added, (std::vector<std::string>{"10.0.0.2"}));
}

void LanFriendsTest::refreshStartsFromNoRows()
{
    const LanFriends *dialog = Open();
    Answer("10.0.0.2", "PCB");
    // The first search must be through before the refresh; only then does a total of eight mean a
    // second complete one.
    QTRY_COMPARE(m_channel->sent.size(), 4);
    dialog->findChild<QPushButton *>(QStringLiteral("Btn_Refresh"))->click();
    QCOMPARE(m_rows->topLevelItemCount(), 0);
    QTRY_COMPARE(m_channel->sent.size(), 8);
    // The peer found before the refresh gets a row again, so it is not taken for a duplicate.
    Answer("10.0.0.2", "PCB");
    QCOMPARE(m_rows->topLevelItemCount(), 1);
}

void LanFriendsTest::firstStartOpensOnlyWhenSomeoneAnswered()
{
    m_desk->SearchAtFirstStart();
    // With no answer in all this time, no dialog may have been made.
    QTest::qWait(2100);
    QVERIFY(!m_desk->Dialog());
    m_desk->SearchAtFirstStart();
    Answer("10.0.0.2", "PCB");
    QVERIFY(!m_desk->Dialog());
    // Made when it shows, with what was found before.
    QTRY_VERIFY_WITH_TIMEOUT(m_desk->Dialog() && m_desk->Dialog()->isVisible(), 3000);
    // Looked up through the dialog, as m_rows is set only by Open.
    QCOMPARE(m_desk->Dialog()->findChild<QTreeWidget *>(QStringLiteral("List_Peers"))->topLevelItemCount(), 1);
}

QTEST_MAIN(LanFriendsTest)
#include "lan_friends_test.moc"
