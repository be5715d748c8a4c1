#pragma once

// The service manager's side of a program's notifications, for tests without one: the
// datagram socket NOTIFY_SOCKET names, read on a thread of its own, and the environment the
// program is started with.
#include "platform/unique_fd.h"
#include "tests/support/wait_for.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::test {

inline constexpr const char* kNotifyMark = "TEST-MARK";
inline constexpr int kNotifyWaitMs = 60'000;

// An environment variable set for the programs the test starts, unset again after.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : Name_(name) {
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() { ::unsetenv(Name_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* Name_;
};

// The service manager's end: an AF_UNIX datagram socket that a thread of its own reads, since
// a sender blocks once a few datagrams wait unread.
class NotifySocket {
public:
    explicit NotifySocket(std::filesystem::path path)
        : Path_(std::move(path)), Fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, Path_.c_str(), sizeof(address.sun_path) - 1);
        Bound_ = Fd_.Valid() && Path_.string().size() < sizeof(address.sun_path) &&
                 ::bind(Fd_.Get(), reinterpret_cast<const sockaddr*>(&address), // NOLINT
                        sizeof(address)) == 0;
        if (Bound_) {
            Reader_ = std::jthread([this](const std::stop_token& stop) { Read(stop); });
        }
    }

    bool Bound() const { return Bound_; }
    const std::filesystem::path& Path() const { return Path_; }
    std::vector<std::string> Received() const {
        std::lock_guard guard(Lock_);
        return Received_;
    }
    // Waits for a datagram after the first `after` that satisfies match; its index, or -1.
    long WaitFor(const std::function<bool(const std::string&)>& match,
                 std::size_t after = 0) const {
        long found = -1;
        (void)test::WaitFor(
            [&] {
                const std::vector<std::string> received = Received();
                for (std::size_t i = after; i < received.size(); ++i) {
                    if (match(received[i])) {
                        found = static_cast<long>(i);
                        return true;
                    }
                }
                return false;
            },
            kNotifyWaitMs);
        return found;
    }
    // A datagram of the test's own, queued behind everything sent before: once it is read, so
    // is all that. Its index, or -1.
    long Mark() const {
        const UniqueFd sender(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, Path_.c_str(), sizeof(address.sun_path) - 1);
        const std::size_t before = Received().size();
        if (::sendto(sender.Get(), kNotifyMark, std::strlen(kNotifyMark), 0,
                     reinterpret_cast<const sockaddr*>(&address), sizeof(address)) < 0) { // NOLINT
            return -1;
        }
        return WaitFor([](const std::string& text) { return text == kNotifyMark; }, before);
    }

private:
    void Read(const std::stop_token& stop) {
        std::array<char, 4096> buffer{};
        while (!stop.stop_requested()) {
            pollfd ready{Fd_.Get(), POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) {
                continue;
            }
            const ssize_t got = ::recv(Fd_.Get(), buffer.data(), buffer.size(), 0);
            if (got > 0) {
                std::lock_guard guard(Lock_);
                Received_.emplace_back(buffer.data(), static_cast<std::size_t>(got));
            }
        }
    }

    std::filesystem::path Path_;
    UniqueFd Fd_;
    bool Bound_ = false;
    mutable std::mutex Lock_;
    std::vector<std::string> Received_;
    std::jthread Reader_;
};

inline bool IsPing(const std::string& text) {
    return text == "WATCHDOG=1";
}

inline long Pings(const std::vector<std::string>& received, std::size_t from, std::size_t to) {
    return std::count_if(received.begin() + static_cast<std::ptrdiff_t>(from),
                         received.begin() + static_cast<std::ptrdiff_t>(to), IsPing);
}

} // namespace tarnwick::test
