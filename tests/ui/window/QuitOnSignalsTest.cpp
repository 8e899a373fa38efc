// The session's requests to leave reach the event loop as one call, and the handlers that were there
// before come back afterwards.
#include "ui/window/QuitOnSignals.h"

#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <system_error>

namespace {

using tarvimo::ui::QuitOnSignals;

volatile std::sig_atomic_t earlierHandlerRan = 0;
extern "C" void EarlierHandler(int) {
    earlierHandlerRan = 1;
}

class QuitOnSignalsTest : public ::testing::TestWithParam<int> {};

TEST_P(QuitOnSignalsTest, TheSignalQuitsThroughTheEventLoopAndTheEarlierHandlerComesBack) {
    const int signal = GetParam();
    earlierHandlerRan = 0;
    struct sigaction earlier = {};
    earlier.sa_handler = &EarlierHandler;
    sigemptyset(&earlier.sa_mask);
    struct sigaction original = {};
    ASSERT_EQ(::sigaction(signal, &earlier, &original), 0);

    {
        int quits = 0;
        QuitOnSignals quitOnSignals([&] { ++quits; });
        ASSERT_EQ(::raise(signal), 0);
        // Nothing happens inside the handler itself: the call comes from the event loop.
        EXPECT_EQ(quits, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return quits > 0; }, 5000));
        // Two signals before the loop runs are still one request to leave, not a crash.
        ASSERT_EQ(::raise(signal), 0);
        ASSERT_EQ(::raise(signal), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return quits > 1; }, 5000));
        EXPECT_EQ(earlierHandlerRan, 0);
    }

    earlierHandlerRan = 0;
    ASSERT_EQ(::raise(signal), 0);
    EXPECT_EQ(earlierHandlerRan, 1);
    ::sigaction(signal, &original, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitOnSignalsTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

TEST(QuitOnSignals, OnlyOneCatchesAtATimeAndARefusedOneTakesNothing) {
    int quits = 0;
    QuitOnSignals first([&] { ++quits; });
    EXPECT_THROW(QuitOnSignals([] {}), std::system_error);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 5000));
}

TEST(QuitOnSignals, ASignalIgnoredFromTheStartStaysIgnored) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction original = {};
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &original), 0);
    {
        int quits = 0;
        QuitOnSignals quitOnSignals([&] { ++quits; });
        ASSERT_EQ(::raise(SIGHUP), 0);
        QTest::qWait(100);
        EXPECT_EQ(quits, 0);
    }
    struct sigaction now = {};
    ASSERT_EQ(::sigaction(SIGHUP, &original, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

} // namespace
