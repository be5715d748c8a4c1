#pragma once

#include "tests/support/pseudo_terminal.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tarnwick::test {

// A terminal of a given width for a program's output: everything drawn on it is collected.
class TerminalCapture {
public:
    explicit TerminalCapture(unsigned short columns) {
        TPseudoTerminal terminal = OpenPseudoTerminal();
        if (!terminal.Master.Valid()) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        master_ = std::move(terminal.Master);
        slave_ = terminal.SlavePath;
        const winsize size{24, columns, 0, 0};
        EXPECT_EQ(::ioctl(master_.Get(), TIOCSWINSZ, &size), 0);
        // Our own slave descriptor keeps the master from seeing a hang-up before the
        // program has opened the terminal and after it closed it.
        holder_ = UniqueFd(::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        reader_ = std::thread([this] { Collect(); });
    }
    TerminalCapture(const TerminalCapture&) = delete;
    TerminalCapture& operator=(const TerminalCapture&) = delete;
    // A program still running (a failed assertion) is left to the test's own clean-up.
    ~TerminalCapture() {
        leaving_.store(true);
        (void)Finish();
    }

    const std::string& SlavePath() const { return slave_; }

    // Waits until done holds for what was drawn so far, or timeout passes; whether it held.
    bool WaitForDrawn(const std::function<bool(const std::string&)>& done,
                      std::chrono::milliseconds timeout) {
        std::unique_lock lock(lock_);
        return drawnMore_.wait_for(lock, timeout, [&] { return done(drawn_); });
    }

    // Once the program has ended: everything it drew.
    std::string Finish() {
        holder_.Reset();
        if (reader_.joinable()) {
            reader_.join();
        }
        std::lock_guard guard(lock_);
        return drawn_;
    }

private:
    void Collect() {
        std::array<char, 4096> chunk{};
        while (!leaving_.load()) {
            pollfd fd{master_.Get(), POLLIN, 0};
            if (::poll(&fd, 1, 100) <= 0) {
                continue;
            }
            const ssize_t got = ::read(master_.Get(), chunk.data(), chunk.size());
            if (got <= 0) {
                return; // every slave descriptor is closed
            }
            {
                std::lock_guard guard(lock_);
                drawn_.append(chunk.data(), static_cast<std::size_t>(got));
            }
            drawnMore_.notify_all();
        }
    }

    UniqueFd master_;
    UniqueFd holder_;
    std::string slave_;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable drawnMore_;
    std::string drawn_;
    std::atomic<bool> leaving_{false};
};

} // namespace tarnwick::test
