/*
 * Checks how copies of a program meet through a local name: one SingleInstance listens on it, a
 * later one fails to listen and passes its request to the first. Both ends live in this one
 * process and thread, so the requests show up as signals only while the event loop runs, which
 * WaitFor sees to. Each test takes a fresh name, so no test meets another's listener.
 */
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

QString UniqueName()
{
    // The process id keeps runs side by side apart, and rand() separates the tests within one run.
    // Nothing here seeds rand(), so its numbers repeat from run to run.
    return QStringLiteral("mirelo-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(rand());
}

bool WaitFor(const std::function<bool()> &condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Asked once more, so a condition met by the last round of events counts even when the time is
    // up.
    return condition();
}

TEST(SingleInstance, SecondCopyAsksTheFirstToShow)
{
    const QString name = UniqueName();
    SingleInstance first(name);
    ASSERT_TRUE(first.Listen());
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    SingleInstance second(name);
    EXPECT_FALSE(second.Listen());
    EXPECT_TRUE(second.AskRunningCopyToShow());
    EXPECT_TRUE(WaitFor([&] { return shown.count() == 1; }));
}

TEST(SingleInstance, SecondCopyHandsFilesToSend)
{
    const QString name = UniqueName();
    SingleInstance first(name);
    ASSERT_TRUE(first.Listen());
    QSignalSpy sent(&first, &SingleInstance::sendRequested);
    // Blanks inside and at the end, a line break and non-ASCII letters: splitting at line breaks
    // or trimming on the way would change this list.
    const QStringList paths{QStringLiteral("/tmp/a b.txt"), QStringLiteral("/tmp/照片\n第二行/x"),
                            QStringLiteral("/tmp/ends with space ")};
    for (const QString &member : {QStringLiteral("PC 1"), QString()}) {
        // Asks without having called Listen; the name alone is enough to reach the running copy.
        SingleInstance second(name);
        EXPECT_TRUE(second.AskRunningCopyToSend(paths, member));
        ASSERT_TRUE(WaitFor([&] { return !sent.isEmpty(); }));
        // Taking the request out leaves the spy empty, so the next pass waits for its own request.
        const QList<QVariant> request = sent.takeFirst();
        EXPECT_EQ(request.at(0).toStringList(), paths);
        EXPECT_EQ(request.at(1).toString(), member);
    }
}

TEST(SingleInstance, NameIsFreeAgainOnceTheRunningCopyEnds)
{
    const QString name = UniqueName();
    {
        SingleInstance first(name);
        ASSERT_TRUE(first.Listen());
    }
    SingleInstance later(name);
    EXPECT_TRUE(later.Listen());
}

TEST(SingleInstance, NobodyToAskWhenNoCopyRuns)
{
    SingleInstance lonely(UniqueName());
    EXPECT_FALSE(lonely.AskRunningCopyToShow(500));
}

TEST(SingleInstance, OtherTrafficOnTheNameIsIgnored)
{
    const QString name = UniqueName();
    SingleInstance first(name);
    ASSERT_TRUE(first.Listen());
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    QLocalSocket stranger;
    // On Linux abstract names are kept apart from socket files, so the stranger has to ask for
    // that namespace to reach the listener.
    stranger.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    stranger.connectToServer(name);
    ASSERT_TRUE(stranger.waitForConnected(2000));
    stranger.write("quit\n");
    stranger.waitForBytesWritten(2000);
    stranger.disconnectFromServer();

    // A proper request afterwards still works, and only it counts.
    SingleInstance second(name);
    EXPECT_TRUE(second.AskRunningCopyToShow());
    EXPECT_TRUE(WaitFor([&] { return shown.count() == 1; }));
    // Handles what is still pending, so a late signal caused by the stranger's line would raise
    // the count above one.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(shown.count(), 1);
}

} // namespace

// Qt's sockets and event loop need a QCoreApplication, which the stock gtest main would not
// create.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
