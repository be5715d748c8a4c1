#include "platform/console_interrupt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {

// Each case runs in a child process of its own: the flag, once raised, stays raised.
TEST(ConsoleInterruptDeathTest, CtrlCAndTheRequestToEndRaiseTheFlagAndTheProgramGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(
            {
                tarnwick::InstallConsoleInterrupt();
                const bool before = tarnwick::ConsoleInterrupted();
                (void)std::raise(signal);
                std::exit(!before && tarnwick::ConsoleInterrupted() ? 3 : 4);
            },
            ::testing::ExitedWithCode(3), "");
        // Without the handler the signal ends the process as usual.
        EXPECT_EXIT(
            {
                (void)std::raise(signal);
                std::exit(4);
            },
            ::testing::KilledBySignal(signal), "");
    }
}

} // namespace
