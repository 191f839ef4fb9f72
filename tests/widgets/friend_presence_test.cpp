// The presence marks of the friend list and the quiet probes behind them.
#include "app/FriendPresence.h"
#include "messaging/DatagramChannel.h"
#include "messaging/Protocol.h"

#include <QAccessible>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocumentFragment>

namespace {

class RecordingChannel final : public DatagramChannel {
public:
    int LocalPort() const override { return ChatPort; }
    void SendDatagram(std::string_view payload) override
    {
        sent << QString::fromStdString(RemoteHost);
        payloads << QString::fromStdString(std::string(payload));
    }
    std::string ReadDatagram() override { return {}; }

    QStringList sent;
    QStringList payloads;
};

const std::string Me = "PC1";

QColor CentreOf(const QIcon &icon)
{
    return icon.pixmap(10, 10).toImage().pixelColor(5, 5);
}

} // namespace

class FriendPresenceTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_now = Presence::Clock::time_point(std::chrono::hours(1));
        m_list = std::make_unique<QListWidget>();
        m_channel = std::make_unique<RecordingChannel>();
        m_presence = std::make_unique<FriendPresence>(*m_list, *m_channel, Me, [this] { return m_now; }, nullptr);
        m_presence->IsOwnAddress = [](const std::string &address) { return address == "10.0.0.1"; };
        m_presence->IsBlacklisted = [](const std::string &address) { return address == "10.0.0.66"; };
        m_presence->AddressBook = [] { return std::vector<std::string>{"10.0.0.2", "10.0.0.7"}; };
        m_list->addItems({QStringLiteral("大家"), QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.66"),
                          QString::fromStdString(Me), QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.7"),
                          QStringLiteral("10.0.0.2")});
        QCoreApplication::processEvents();
    }
    void cleanup()
    {
        m_presence.reset();
        m_list.reset();
    }

    void marksFollowWhatIsHeard_data();
    void marksFollowWhatIsHeard();
    void markChangeKeepsTextAndSelection();
    void marksAreDrawnApart();
    void descriptionReachesAccessibility();
    void newRowsComeMarked();
    void quietRoundProbesDistinctMembersPaced();
    void anotherGroupIsProbedTheSameOneNot();
    void unansweredProbesMakeOffline();

private:
    QString Words(int row) const { return m_list->item(row)->data(Qt::AccessibleDescriptionRole).toString(); }
    QIcon Mark(int row) const { return qvariant_cast<QIcon>(m_list->item(row)->data(PresenceMarkRole)); }

    Presence::Clock::time_point m_now;
    std::unique_ptr<QListWidget> m_list;
    std::unique_ptr<RecordingChannel> m_channel;
    std::unique_ptr<FriendPresence> m_presence;
};

void FriendPresenceTest::marksFollowWhatIsHeard_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("words");
    QTest::newRow("not heard yet") << "" << 1 << "未知";
    QTest::newRow("heard") << "heard" << 1 << "在线";
    QTest::newRow("heard shows on every row of the entry") << "heard" << 6 << "在线";
    QTest::newRow("departed") << "departed" << 1 << "离线，计算机名：PC2";
    QTest::newRow("own name is online") << "" << 3 << "在线";
    QTest::newRow("own address is online") << "" << 4 << "在线";
    QTest::newRow("a stranger changes nothing") << "stranger" << 5 << "未知";
    // Received text: plain, one line, every character in sight.
    QTest::newRow("address answered with its name") << "named" << 1 << "在线，计算机名：<b>PC2</b>□[31m□x";
    QTest::newRow("name found at an address") << "found" << 3 << "在线，地址：10.0.0.1";
}

void FriendPresenceTest::marksFollowWhatIsHeard()
{
    QFETCH(QString, event);
    QFETCH(int, row);
    QFETCH(QString, words);
    if (event == QLatin1String("heard"))
        m_presence->model().Heard("10.0.0.2");
    else if (event == QLatin1String("departed"))
        m_presence->model().Departed("10.0.0.2", "PC2");
    else if (event == QLatin1String("stranger"))
        m_presence->model().Heard("10.0.0.99", "PC9");
    else if (event == QLatin1String("named"))
        m_presence->model().Heard("10.0.0.2", std::string("<b>PC2</b>\x1b[31m\0x", 17));
    else if (event == QLatin1String("found")) {
        m_presence->model().DueLookups();
        m_presence->model().Resolved(Me, "10.0.0.1");
    }
    QCOMPARE(Words(row), words);
    QCOMPARE(QTextDocumentFragment::fromHtml(m_list->item(row)->toolTip()).toPlainText(), words);
    QCOMPARE(Words(0), QString());
}

void FriendPresenceTest::markChangeKeepsTextAndSelection()
{
    m_list->setCurrentRow(5);
    const QString text = m_list->item(1)->text();
    QSignalSpy reset(m_list->model(), &QAbstractItemModel::modelReset);
    QSignalSpy removed(m_list->model(), &QAbstractItemModel::rowsRemoved);
    m_presence->model().Heard("10.0.0.2");
    m_presence->model().Departed("10.0.0.2", {});
    QCOMPARE(m_list->currentRow(), 5);
    QVERIFY(m_list->item(5)->isSelected());
    QCOMPARE(m_list->item(1)->text(), text);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(removed.count(), 0);
}

void FriendPresenceTest::marksAreDrawnApart()
{
    const QColor online = CentreOf(PresenceMark(PresenceState::Online));
    const QColor offline = CentreOf(PresenceMark(PresenceState::Offline));
    const QColor unknown = CentreOf(PresenceMark(PresenceState::Unknown));
    QVERIFY(online.green() > 2 * online.red());
    QCOMPARE(offline.red(), offline.green());
    QVERIFY(offline.alpha() == 255);
    // Hollow: the middle shows the list through.
    QCOMPARE(unknown.alpha(), 0);
    QCOMPARE(Mark(1).cacheKey(), PresenceMark(PresenceState::Unknown).cacheKey());
    m_presence->model().Heard("10.0.0.2");
    QCOMPARE(Mark(1).cacheKey(), PresenceMark(PresenceState::Online).cacheKey());
    QVERIFY(!m_list->item(0)->data(PresenceMarkRole).isValid());
}

void FriendPresenceTest::descriptionReachesAccessibility()
{
    m_list->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_list.get()));
    m_presence->model().Heard("10.0.0.2");
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(m_list.get());
    QVERIFY(list);
    QStringList descriptions;
    for (int i = 0; i < list->childCount(); ++i) {
        if (QAccessibleInterface *child = list->child(i); child && child->text(QAccessible::Name) == QLatin1String("10.0.0.2"))
            descriptions << child->text(QAccessible::Description);
    }
    QCOMPARE(descriptions, QStringList({QStringLiteral("在线"), QStringLiteral("在线")}));
}

void FriendPresenceTest::newRowsComeMarked()
{
    m_presence->model().Heard("10.0.0.7");
    m_list->clear();
    m_list->addItem(QStringLiteral("10.0.0.7"));
    QCOMPARE(Words(0), QStringLiteral("在线"));
}

void FriendPresenceTest::quietRoundProbesDistinctMembersPaced()
{
    m_presence->Start("大家", std::chrono::minutes(3), std::chrono::milliseconds(0));
    QVERIFY(m_channel->sent.isEmpty());
    QTRY_COMPARE(m_channel->sent, QStringList({QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.7")}));
    QCOMPARE(m_channel->payloads.first(), QString::fromStdString(EncodePayload("SysCmd:isonline")));
    // Answers within the wait change the marks and nothing else.
    QVERIFY(m_presence->model().IsQuietAnswer("10.0.0.2"));
    QVERIFY(!m_presence->model().IsQuietAnswer("10.0.0.66"));
}

void FriendPresenceTest::anotherGroupIsProbedTheSameOneNot()
{
    m_presence->Start("大家", std::chrono::minutes(3), std::chrono::milliseconds(0));
    QTRY_COMPARE(m_channel->sent.size(), 2);
    m_presence->GroupSelected("大家");
    QTest::qWait(20);
    QCOMPARE(m_channel->sent.size(), 2);
    m_list->clear();
    m_list->addItems({QStringLiteral("大家"), QStringLiteral("10.0.0.8")});
    m_presence->GroupSelected("朋友");
    QTRY_COMPARE(m_channel->sent.size(), 3);
    QCOMPARE(m_channel->sent.last(), QStringLiteral("10.0.0.8"));
}

// Rounds every 100 ms: the second probe that nothing answered makes offline.
void FriendPresenceTest::unansweredProbesMakeOffline()
{
    m_presence.reset();
    m_presence = std::make_unique<FriendPresence>(*m_list, *m_channel, Me, &Presence::Clock::now, nullptr);
    m_presence->AddressBook = [] { return std::vector<std::string>{"10.0.0.2", "10.0.0.7"}; };
    m_presence->Start("大家", std::chrono::milliseconds(100), std::chrono::milliseconds(0));
    m_presence->model().Heard("10.0.0.7");
    QCOMPARE(Words(5), QStringLiteral("在线"));
    QTRY_COMPARE_WITH_TIMEOUT(Words(5), QStringLiteral("离线"), 3600);
    QCOMPARE(Words(1), QStringLiteral("离线"));
}

QTEST_MAIN(FriendPresenceTest)
#include "friend_presence_test.moc"
