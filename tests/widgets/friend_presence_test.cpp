// The presence marks of the friend list and the rounds behind them: hellos
// to copies of ours, one quiet probe for an older copy.
#include "app/FriendPresence.h"
#include "messaging/DatagramChannel.h"
#include "messaging/Protocol.h"

#include <QAccessible>
#include <QRegularExpression>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocumentFragment>

namespace {

// Takes the place of the network: sent holds the targets and payloads the contents, with equal
// indexes belonging to the same datagram. RemoteHost is read at the moment of sending, so a later
// change of target does not alter earlier records.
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

QStringList Names(const QString &commaSeparated)
{
    // Empty parts are skipped, so an empty string gives an empty list and not a list with one
    // empty name.
    return commaSeparated.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QColor CentreOf(const QIcon &icon)
{
    // Samples the middle of a 10x10 rendering, which is enough to tell a filled mark from a hollow
    // one.
    return icon.pixmap(10, 10).toImage().pixelColor(5, 5);
}

} // namespace

// Runs FriendPresence on a real QListWidget with a recording channel and, except in the last test,
// a clock that does not move. Events are fed straight into model(), and the results are read from
// the item data of the rows; tests of the rounds also read the hellos and datagrams sent.
class FriendPresenceTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The presence object reads m_now through the lambda. Since no test advances it, time
        // alone cannot change a mark.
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
        m_hellos.clear();
        // The presence object works on the list and the channel, so it is destroyed before the
        // list; the channel stays until init replaces it.
        m_presence.reset();
        m_list.reset();
    }

    void marksFollowWhatIsHeard_data();
    void marksFollowWhatIsHeard();
    void markChangeKeepsTextAndSelection();
    void marksAreDrawnApart();
    void descriptionReachesAccessibility();
    void newRowsComeMarked();
    void identityOfACopyOfOursInsteadOfLastHeard();
    void roundsSendHellosAndAnOlderCopyOneProbe_data();
    void roundsSendHellosAndAnOlderCopyOneProbe();
    void theLinkStartsBeforeTheFirstRound();
    void onlySilenceOfOurCopiesMakesOffline();

private:
    // The words of a row's mark, without when it was last heard.
    QString Words(int row) const
    {
        return m_list->item(row)->data(Qt::AccessibleDescriptionRole).toString().section(LastHeard, 0, 0);
    }
    QString Heard(int row) const
    {
        // The part after the separator is the time; it is empty when the description carries none.
        return m_list->item(row)->data(Qt::AccessibleDescriptionRole).toString().section(LastHeard, 1);
    }
    // Copies of ours among the members, with the hellos sent to them.
    void LinkWith(const QStringList &ours)
    {
        // The list is captured by value, so the callback does not depend on the caller's argument.
        // A presence object created later needs LinkWith again, because the callbacks are set on
        // the object.
        m_presence->IsOurs = [ours](const std::string &address) { return ours.contains(QString::fromStdString(address)); };
        m_presence->SendHello = [this](const std::string &address) { m_hellos << QString::fromStdString(address); };
    }

    const QString LastHeard = QStringLiteral("，最近收到：");
    QStringList m_hellos;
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
    // Row 6 repeats the address of row 1, so one event must mark both.
    QTest::newRow("heard shows on every row of the entry") << "heard" << 6 << "在线";
    QTest::newRow("departed") << "departed" << 1 << "离线，计算机名：PC2";
    QTest::newRow("own name is online") << "" << 3 << "在线";
    QTest::newRow("own address is online") << "" << 4 << "在线";
    QTest::newRow("a stranger changes nothing") << "stranger" << 5 << "未知";
    // Received text: plain, one line, every character in sight.
    QTest::newRow("address answered with its name") << "named" << 1 << "在线，计算机名：<b>PC2</b>□[31m□x";
    QTest::newRow("name found at an address") << "found" << 3 << "在线，地址：10.0.0.1";
}

// Feeds one event to the model, then checks the words, the tool tip and the time of last hearing
// for the row.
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
    // With "named", the words must keep the tags as text and show the escape character and the
    // null each as □.
    QCOMPARE(Words(row), words);
    // The tool tip is parsed as HTML and must give back the same words. If a received name were
    // not escaped, <b>PC2</b> would become bold PC2 here and the comparison would fail.
    QCOMPARE(QTextDocumentFragment::fromHtml(m_list->item(row)->toolTip()).toPlainText().section(LastHeard, 0, 0),
             words);
    // Row 0 is 大家, not a person, so it has no description in any case.
    QCOMPARE(Words(0), QString());
    // An older copy's mark is as fresh as what it sent last: the tip says when.
    const bool heard = !event.isEmpty() && event != QLatin1String("stranger") && event != QLatin1String("found");
    // The time comes from the wall clock, not from m_now. A departure counts as hearing from the
    // friend; a name lookup does not.
    QCOMPARE(Heard(row), heard ? QTime::currentTime().toString(QStringLiteral("HH:mm")) : QString());
}

void FriendPresenceTest::markChangeKeepsTextAndSelection()
{
    m_list->setCurrentRow(5);
    const QString text = m_list->item(1)->text();
    // The spies are set before the marks change. Filling the list again would cause a reset or
    // removed rows and lose the selection, so marks must be updated in place.
    QSignalSpy reset(m_list->model(), &QAbstractItemModel::modelReset);
    QSignalSpy removed(m_list->model(), &QAbstractItemModel::rowsRemoved);
    m_presence->model().Heard("10.0.0.2");
    // An empty name is allowed: a departure may arrive without one.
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
    // Tested as a relation, not as an exact colour, so the shade can change as long as the mark
    // stays clearly green.
    QVERIFY(online.green() > 2 * online.red());
    // Equal red and green keep the offline mark from looking green.
    QCOMPARE(offline.red(), offline.green());
    QVERIFY(offline.alpha() == 255);
    // Hollow: the middle shows the list through.
    QCOMPARE(unknown.alpha(), 0);
    // Icons that share their data have the same cache key. This passes only if PresenceMark
    // returns the same icon for a state each time, since a newly drawn one would get its own key.
    QCOMPARE(Mark(1).cacheKey(), PresenceMark(PresenceState::Unknown).cacheKey());
    m_presence->model().Heard("10.0.0.2");
    QCOMPARE(Mark(1).cacheKey(), PresenceMark(PresenceState::Online).cacheKey());
    // An entry that is not a person carries no icon at all, not even the unknown one.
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
        // The child pointer is tested before use, as the interface may return none for an index.
        if (QAccessibleInterface *child = list->child(i); child && child->text(QAccessible::Name) == QLatin1String("10.0.0.2"))
            descriptions << child->text(QAccessible::Description);
    }
    QCOMPARE(descriptions.size(), 2);
    for (const QString &description : descriptions)
        QCOMPARE(description.section(LastHeard, 0, 0), QStringLiteral("在线"));
}

void FriendPresenceTest::newRowsComeMarked()
{
    m_presence->model().Heard("10.0.0.7");
    // Clearing removes the rows but not what was heard. State is kept per address in the model, so
    // a row added later is marked at once, without waiting for an event.
    m_list->clear();
    m_list->addItem(QStringLiteral("10.0.0.7"));
    QCOMPARE(Words(0), QStringLiteral("在线"));
}

void FriendPresenceTest::identityOfACopyOfOursInsteadOfLastHeard()
{
    m_presence->IdentityOf = [](const std::string &member) {
        // An empty result means that no identity is known, which is the case here for all but
        // 10.0.0.2.
        return member == "10.0.0.2" ? std::string("6071 E581") : std::string();
    };
    m_presence->model().Heard("10.0.0.2", "PC2");
    m_presence->model().Heard("10.0.0.7");
    // The whole text is compared, so a time of last hearing after the identity would fail the
    // test. Row 5, without an identity, still shows its time.
    QCOMPARE(m_list->item(1)->data(Qt::AccessibleDescriptionRole).toString(),
             QStringLiteral("在线，计算机名：PC2，身份：6071 E581"));
    QVERIFY(!Heard(5).isEmpty());
}

void FriendPresenceTest::roundsSendHellosAndAnOlderCopyOneProbe_data()
{
    QTest::addColumn<QStringList>("ours");
    QTest::addColumn<QStringList>("probed");
    // Hellos go to both members in all three rows; only the probes differ, going to the members
    // that are not in ours.
    QTest::newRow("older copies only") << QStringList() << Names(QStringLiteral("10.0.0.2,10.0.0.7"));
    QTest::newRow("one of ours") << Names(QStringLiteral("10.0.0.2")) << Names(QStringLiteral("10.0.0.7"));
    QTest::newRow("all ours") << Names(QStringLiteral("10.0.0.2,10.0.0.7")) << QStringList();
}

// Rounds every 50 ms: hellos to every distinct member in each of them
// (paced), the probe on port 80 to an older copy in the first one only, none
// after another group was selected, and never to the blacklisted, this host
// or the group's entry 0.
void FriendPresenceTest::roundsSendHellosAndAnOlderCopyOneProbe()
{
    QFETCH(QStringList, ours);
    QFETCH(QStringList, probed);
    LinkWith(ours);
    m_presence->Start("大家", std::chrono::milliseconds(50), std::chrono::milliseconds(0));
    // Six hellos to two members make three rounds, enough for a probe wrongly repeated in a later
    // round to show in the comparison of sent.
    QTRY_VERIFY(m_hellos.size() >= 6);
    QCOMPARE(m_hellos.mid(0, 2), Names(QStringLiteral("10.0.0.2,10.0.0.7")));
    QCOMPARE(m_channel->sent, probed);
    if (!probed.isEmpty())
        QCOMPARE(m_channel->payloads.first(), QString::fromStdString(EncodePayload("SysCmd:isonline")));
    m_list->addItem(QStringLiteral("10.0.0.8"));
    // Leaves the group and returns, with a new friend in the list that the first round did not
    // cover.
    m_presence->GroupSelected("朋友");
    m_presence->GroupSelected("大家");
    // Marks the position after the return, so only hellos sent from here on count.
    const qsizetype hellos = m_hellos.size();
    QTRY_VERIFY(m_hellos.mid(hellos).contains(QStringLiteral("10.0.0.8")));
    // The new friend is greeted but not probed, although it is not one of ours: coming back to the
    // group does not start the probes again.
    QCOMPARE(m_channel->sent, probed);
}

void FriendPresenceTest::theLinkStartsBeforeTheFirstRound()
{
    LinkWith({});
    // Called before Start, so that the first round is held back until LinkStarted.
    m_presence->WaitForLink();
    // With three minutes between rounds, a second one cannot fall within the test; whatever is
    // sent later comes from LinkStarted.
    m_presence->Start("大家", std::chrono::minutes(3), std::chrono::milliseconds(0));
    QTest::qWait(30);
    // Neither hellos nor probes may leave while the link is pending.
    QVERIFY(m_hellos.isEmpty());
    QVERIFY(m_channel->sent.isEmpty());
    // The arrival's hellos at once; the round once their answers could come.
    m_presence->IsOurs = [](const std::string &address) { return address == "10.0.0.2"; };
    m_presence->LinkStarted(std::chrono::milliseconds(50));
    QCOMPARE(m_hellos, Names(QStringLiteral("10.0.0.2,10.0.0.7")));
    QVERIFY(m_channel->sent.isEmpty());
    QTRY_COMPARE(m_channel->sent, Names(QStringLiteral("10.0.0.7")));
}

// Rounds every 100 ms: a copy of ours that answers no hello goes grey after
// two of them; an older copy, probed once, keeps what it last sent.
void FriendPresenceTest::onlySilenceOfOurCopiesMakesOffline()
{
    // Without this reset the old object would live until the new one was built, and both would
    // work on the same list for a moment.
    m_presence.reset();
    // Uses the real clock, because silence has to grow old here and m_now stands still.
    m_presence = std::make_unique<FriendPresence>(*m_list, *m_channel, Me, &Presence::Clock::now, nullptr);
    m_presence->AddressBook = [] { return std::vector<std::string>{"10.0.0.2", "10.0.0.7"}; };
    LinkWith(Names(QStringLiteral("10.0.0.7")));
    // Rounds of 100 ms keep the test short: two unanswered ones pass in about 200 ms, and the 3600
    // ms below is only the upper limit of the wait.
    m_presence->Start("大家", std::chrono::milliseconds(100), std::chrono::milliseconds(0));
    m_presence->model().Heard("10.0.0.7");
    m_presence->model().Heard("10.0.0.2");
    QCOMPARE(Words(5), QStringLiteral("在线"));
    QTRY_COMPARE_WITH_TIMEOUT(Words(5), QStringLiteral("离线"), 3600);
    QCOMPARE(Words(1), QStringLiteral("在线"));
}

QTEST_MAIN(FriendPresenceTest)
#include "friend_presence_test.moc"
