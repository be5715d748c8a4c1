#include "platform/serial_device.h"

#include "platform/linux/serial_errno.h"
#include "platform/linux/serial_termios2.h"
#include "platform/unique_fd.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tarnwick {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline for poll(), never negative; -1 without a deadline.
int MsLeft(bool limited, Clock::time_point deadline) {
    if (!limited) {
        return -1;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

class TtyTransport final : public SerialTransport {
public:
    TtyTransport(UniqueFd device, UniqueFd wake) : fd_(std::move(device)), wake_(std::move(wake)) {}

    std::size_t Read(std::span<std::uint8_t> buffer, int timeoutMs) override {
        const bool limited = timeoutMs >= 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
        while (true) {
            if (cancelled_.load()) {
                return 0;
            }
            std::array<pollfd, 2> fds{
                {{vanished_ ? -1 : fd_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}}};
            ++calls_;
            int ready = ::poll(fds.data(), fds.size(), MsLeft(limited, deadline));
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return 0;
            }
            if (ready == 0) {
                return 0; // the timeout in force has passed
            }
            if ((fds[0].revents & POLLIN) != 0) {
                ++calls_;
                ssize_t got = ::read(fd_.Get(), buffer.data(), buffer.size());
                if (got > 0) {
                    return static_cast<std::size_t>(got);
                }
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                    continue;
                }
                vanished_ = true; // 0 bytes after POLLIN, or EIO: the far side is gone
                continue;
            }
            if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                vanished_ = true;
            }
            // Only the wake-up event (or a hang-up) is left: loop to see the cancel
            // flag, or wait out the rest of the timeout on a vanished device.
        }
    }

    std::size_t Write(std::span<const std::uint8_t> bytes, int stallMs) override {
        std::size_t done = 0;
        auto stallEnd = Clock::now() + std::chrono::milliseconds(stallMs);
        while (done < bytes.size() && !vanished_ && !cancelled_.load()) {
            ++calls_;
            ssize_t put = ::write(fd_.Get(), bytes.data() + done, bytes.size() - done);
            if (put > 0) {
                done += static_cast<std::size_t>(put);
                stallEnd = Clock::now() + std::chrono::milliseconds(stallMs);
                continue;
            }
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0 && errno != EAGAIN) {
                if (SerialErrorKindOf(errno) == SerialErrorKind::Gone) {
                    vanished_ = true;
                }
                break;
            }
            std::array<pollfd, 2> fds{{{fd_.Get(), POLLOUT, 0}, {wake_.Get(), POLLIN, 0}}};
            int left = MsLeft(true, stallEnd);
            if (left == 0) {
                break;
            }
            ++calls_;
            if (::poll(fds.data(), fds.size(), left) == 0) {
                break;
            }
            if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
                vanished_ = true;
            }
        }
        return done;
    }

    bool Drain() override {
        ++calls_;
        return ::tcdrain(fd_.Get()) == 0;
    }

    bool SetRate(int baud) override {
        calls_ += 2;
        return WriteRawLine(fd_.Get(), baud);
    }

    int Rate() override {
        ++calls_;
        LineSettings settings;
        return ReadLineSettings(fd_.Get(), settings) ? static_cast<int>(settings.OutputSpeed) : 0;
    }

    bool CanRunRate(int baud) override {
        calls_ += 4;
        return ProbeRate(fd_.Get(), baud);
    }

    void DiscardInput() override {
        ++calls_;
        (void)::tcflush(fd_.Get(), TCIFLUSH);
    }

    bool KeepLine() override {
        ++calls_;
        LineSettings settings;
        kept_.reset();
        if (!ReadLineSettings(fd_.Get(), settings)) {
            return false;
        }
        kept_ = settings;
        return true;
    }

    bool RestoreLine() override {
        if (!kept_) {
            return false;
        }
        ++calls_;
        return WriteLineSettings(fd_.Get(), *kept_);
    }

    void SetCancelled(bool cancelled) override {
        cancelled_.store(cancelled);
        if (cancelled) {
            std::uint64_t one = 1;
            (void)!::write(wake_.Get(), &one, sizeof one);
        } else {
            std::uint64_t drained = 0;
            (void)!::read(wake_.Get(), &drained, sizeof drained);
        }
    }

    bool Vanished() const override { return vanished_; }
    std::uint64_t SystemCalls() const override { return calls_; }

private:
    UniqueFd fd_;
    UniqueFd wake_; // eventfd that ends any wait at once when the transport is cancelled
    std::atomic<bool> cancelled_{false};
    // The whole termios2 record: glibc's termios would lose a custom rate.
    std::optional<LineSettings> kept_;
    bool vanished_ = false;
    std::uint64_t calls_ = 0;
};

void Fail(SerialError& error, int errnoValue) {
    error.Kind = SerialErrorKindOf(errnoValue);
    error.Reason = std::strerror(errnoValue); // NOLINT(concurrency-mt-unsafe): glibc's is safe
}

} // namespace

std::unique_ptr<SerialTransport> OpenSerialDevice(const std::filesystem::path& device, int baud,
                                                  SerialError& error) {
    error = {};
    UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        Fail(error, errno);
        return nullptr;
    }
    if (::isatty(fd.Get()) == 0) {
        Fail(error, ENOTTY);
        return nullptr;
    }
    // TIOCEXCL keeps other programs out (root excepted); the lock keeps out a second
    // copy of this tool even when it runs as root.
    if (::ioctl(fd.Get(), TIOCEXCL) != 0 || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        Fail(error, errno == EWOULDBLOCK ? EBUSY : errno);
        return nullptr;
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.Valid()) {
        Fail(error, errno);
        return nullptr;
    }
    // A driver that refuses the line settings is not detected here: the link then
    // simply finds no unit, as on any other port with wrong settings.
    (void)WriteRawLine(fd.Get(), baud);
    RequestLowLatency(fd.Get());
    return std::make_unique<TtyTransport>(std::move(fd), std::move(wake));
}

} // namespace tarnwick
