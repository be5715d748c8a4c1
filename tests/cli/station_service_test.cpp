// tarnwick-cli station as a service manager sees it, with no service manager: the test owns
// the notification socket the station reports to, and the stream its stderr goes to.
#include "tests/cli/station_fixture.h"
#include "tests/support/notify_socket.h"
#include "tests/support/run_program.h"
#include "tests/support/unit_fixture_parts.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <sstream>
#include <thread>

namespace tarnwick::cli_test {
namespace {

using namespace std::chrono_literals;

constexpr int kWaitMs = 60'000;

using test::IsPing;
using test::NotifySocket;
using test::Pings;
using test::ScopedEnvironment;

// Fills a pipe until a write would block, and leaves its write end blocking: the next
// writer waits until the other end is read.
bool FillPipe(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return false;
    }
    const std::string filler(4096, '.');
    while (::write(fd, filler.data(), filler.size()) > 0) {
    }
    return errno == EAGAIN && ::fcntl(fd, F_SETFL, flags) == 0;
}

// All that waits in a pipe now.
std::string Drain(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string text;
    std::array<char, 4096> chunk{};
    ssize_t got = 0;
    while ((got = ::read(fd, chunk.data(), chunk.size())) > 0) {
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    (void)::fcntl(fd, F_SETFL, flags);
    return text;
}

class StationServiceTest : public test::StationFixture {};

// One run through a station's life under a service manager with a watchdog of 1 s: ready
// once its ports are started, pings while every loop makes progress,
// none once a port's loop hangs (its unit's line waits on a stdout nobody reads, as a log
// reader that stopped would leave it), pings again once it goes on, its totals after the
// unit, stopping on SIGTERM; and every stderr line with its journal priority.
TEST_F(StationServiceTest, TellsReadyTotalsAndStoppingAndPingsOnlyWhileEveryLoopGoesOn) {
    NotifySocket notify(folder_.Path() / "notify");
    ASSERT_TRUE(notify.Bound()) << notify.Path();
    const std::filesystem::path errFile = folder_.Path() / "station.err";
    std::ofstream(errFile).close();
    struct stat errStatus {};
    ASSERT_EQ(::stat(errFile.c_str(), &errStatus), 0);
    std::array<int, 2> pipeEnds{};
    ASSERT_EQ(::pipe2(pipeEnds.data(), O_CLOEXEC), 0);
    const UniqueFd outRead(pipeEnds[0]);
    UniqueFd outWrite(pipeEnds[1]);
    ASSERT_TRUE(FillPipe(outWrite.Get()));

    AddUnit(1, test::LockedDci2Unit(), false); // switched on once the station is ready
    pid_t pid = -1;
    {
        const ScopedEnvironment socket("NOTIFY_SOCKET", notify.Path().string());
        const ScopedEnvironment watchdog("WATCHDOG_USEC", "1000000");
        const ScopedEnvironment journal("JOURNAL_STREAM", std::to_string(errStatus.st_dev) + ":" +
                                                              std::to_string(errStatus.st_ino));
        // COM9 is not in the port map: it ends at once, and is reported before READY=1.
        pid = Started(test::StartProgramWritingTo(Command({"--port", "COM1", "--port", "COM9"}),
                                                  outWrite.Get(), errFile.string()));
    }
    ASSERT_GT(pid, 0);
    outWrite.Reset();

    const long ready =
        notify.WaitFor([](const std::string& text) { return text.starts_with("READY=1\n"); });
    ASSERT_GE(ready, 0) << StartedErr();
    EXPECT_EQ(notify.Received()[static_cast<std::size_t>(ready)],
              "READY=1\nSTATUS=0 programmed, 0 up to date, 0 refused, 0 failed");
    const std::string errAtReady = StartedErr();
    EXPECT_NE(errAtReady.find("<3>tarnwick-cli: COM9: "), std::string::npos) << errAtReady;
    // Pings while the port waits for a unit.
    ASSERT_TRUE(test::WaitFor(
        [&] { return Pings(notify.Received(), 0, notify.Received().size()) >= 3; }, kWaitMs));

    units_[1]->PowerOn();
    // The unit is programmed; its line on stderr is written before the one on stdout, on
    // which the port's loop then waits.
    const std::string unitLine = "<6>tarnwick-cli: COM1  0x1010  programmed: ";
    const std::string stall = "<3>tarnwick-cli: no progress on COM1 (";
    ASSERT_TRUE(test::WaitFor(
        [&] {
            const std::string err = StartedErr();
            const std::size_t unit = err.find(unitLine);
            return unit != std::string::npos && err.find(stall, unit) != std::string::npos;
        },
        kWaitMs))
        << StartedErr();
    const long stalled = notify.Mark();
    ASSERT_GE(stalled, 0);
    // No ping while the loop hangs: several would be due.
    std::this_thread::sleep_for(2s);
    const long later = notify.Mark();
    ASSERT_GT(later, stalled);
    EXPECT_EQ(Pings(notify.Received(), static_cast<std::size_t>(stalled),
                    static_cast<std::size_t>(later)),
              0);

    // The stdout read: the loop goes on, tells the totals, and the pings come back.
    std::string out = Drain(outRead.Get());
    const long totals = notify.WaitFor(
        [](const std::string& text) {
            return text == "STATUS=1 programmed, 0 up to date, 0 refused, 0 failed";
        },
        static_cast<std::size_t>(later));
    ASSERT_GE(totals, 0) << StartedErr();
    EXPECT_GE(notify.WaitFor(IsPing, static_cast<std::size_t>(totals)), 0);

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(test::WaitForProgram(pid), 130) << StartedErr();
    const long end = notify.Mark();
    ASSERT_GE(end, 0);
    const std::vector<std::string> received = notify.Received();
    EXPECT_EQ(std::count(received.begin() + totals, received.begin() + end, "STOPPING=1"), 1);
    EXPECT_EQ(std::count_if(received.begin(), received.end(),
                            [](const std::string& text) { return text.starts_with("READY=1"); }),
              1);
    out += Drain(outRead.Get());
    EXPECT_NE(out.find("COM1  0x1010  programmed: "), std::string::npos);

    const std::string err = StartedErr();
    for (const std::string expected :
         {"<5>tarnwick-cli: every loop makes progress again\n",
          "<5>tarnwick-cli: COM1: 1 programmed, 0 up to date, 0 refused, 0 failed\n",
          "<5>tarnwick-cli: total: 1 programmed, 0 up to date, 0 refused, 0 failed\n",
          "<5>tarnwick-cli: stopped: every port's link was ended cleanly\n"}) {
        EXPECT_NE(err.find(expected), std::string::npos) << expected << err;
    }
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.size() > 3 && line[0] == '<' && line[1] >= '3' && line[1] <= '6' &&
                    line[2] == '>')
            << line;
    }
}

} // namespace
} // namespace tarnwick::cli_test
