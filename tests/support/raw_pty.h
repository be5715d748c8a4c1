#pragma once

// A pseudo-terminal whose far end the test holds itself: the test plays the unit by
// writing and reading raw bytes on the master side while the code under test opens
// the slave device like any serial port.

#include "tests/support/pseudo_terminal.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tarnwick::testing {

using Bytes = std::vector<std::uint8_t>;

class RawPty {
public:
    RawPty() {
        test::TPseudoTerminal terminal = test::OpenPseudoTerminal();
        if (!terminal.Master.Valid()) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        master_ = std::move(terminal.Master);
        slave_ = terminal.SlavePath;
        // Keep a slave descriptor of our own until the code under test has opened it,
        // so that nothing written early is lost and the master sees no hang-up.
        holder_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        ::tcgetattr(holder_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(holder_, TCSANOW, &raw);
    }
    RawPty(const RawPty&) = delete;
    RawPty& operator=(const RawPty&) = delete;
    ~RawPty() {
        ReleaseHolder();
        CloseMaster();
    }

    const std::string& SlavePath() const { return slave_; }
    int Master() const { return master_.Get(); }

    // Drops the test's own slave descriptor (after the code under test opened it).
    void ReleaseHolder() {
        if (holder_ >= 0) {
            ::close(holder_);
            holder_ = -1;
        }
    }

    // The unit disappears: the slave side then sees a hang-up.
    void CloseMaster() { master_.Reset(); }

    // How many bytes the slave side holds unread: what was sent once it has come through.
    std::size_t WaitingAtSlave() const {
        const UniqueFd slave(::open(slave_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        int waiting = 0;
        if (!slave.Valid() || ::ioctl(slave.Get(), FIONREAD, &waiting) != 0) {
            return 0;
        }
        return static_cast<std::size_t>(waiting);
    }

    void Send(const Bytes& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t put = ::write(master_.Get(), bytes.data() + done, bytes.size() - done);
            ASSERT_GT(put, 0);
            done += static_cast<std::size_t>(put);
        }
    }

    // Reads exactly count bytes, or fewer when timeoutMs passes first.
    Bytes Receive(std::size_t count, int timeoutMs = 2000) const {
        Bytes got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) {
                break;
            }
            pollfd fd{master_.Get(), POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left)) <= 0 || (fd.revents & POLLIN) == 0) {
                break;
            }
            std::array<std::uint8_t, 512> buffer{};
            std::size_t want = std::min(buffer.size(), count - got.size());
            ssize_t n = ::read(master_.Get(), buffer.data(), want);
            if (n <= 0) {
                break;
            }
            got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        }
        return got;
    }

    // Whatever arrives within waitMs.
    Bytes Drain(int waitMs = 50) const { return Receive(100000, waitMs); }

private:
    UniqueFd master_;
    int holder_ = -1;
    std::string slave_;
};

} // namespace tarnwick::testing
