/*
 * Checks that termination signals reach the Qt event loop as a received signal carrying their
 * number. This holds while a TerminationSignals object lives; once it is gone, the default actions
 * must be back.
 */
#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class TerminationSignalsTest : public ::testing::TestWithParam<int> {};

TEST_P(TerminationSignalsTest, SignalArrivesInTheEventLoop)
{
    // Has to exist before raise: under the default action the signal would end the test program.
    const TerminationSignals caught;
    QSignalSpy received(&caught, &TerminationSignals::received);
    ASSERT_EQ(raise(GetParam()), 0) << "the process lives on";
    ASSERT_TRUE(received.wait(5000));
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received[0][0].toInt(), GetParam());
}

// sigabbrev_np is a glibc function that gives the name without SIG, so the tests are called TERM,
// INT and HUP.
INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalsTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto &row) { return std::string(sigabbrev_np(row.param)); });

TEST(TerminationSignals, EverySignalIsReported)
{
    const TerminationSignals caught;
    QSignalSpy received(&caught, &TerminationSignals::received);
    raise(SIGTERM);
    raise(SIGHUP);
    ASSERT_TRUE(received.wait(5000));
    // One wait may see one signal or both. The loop ends at two, or when a second passes without
    // another.
    while (received.count() < 2 && received.wait(1000)) {
    }
    EXPECT_EQ(received.count(), 2);
}

TEST(TerminationSignals, DefaultActionsComeBackAfterwards)
{
    {
        const TerminationSignals caught;
    }
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action {};
        // A null new action changes nothing and only reads the current one.
        ASSERT_EQ(sigaction(signalNumber, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << sigabbrev_np(signalNumber);
    }
}

} // namespace

// QSignalSpy::wait runs an event loop, which needs this application object.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
