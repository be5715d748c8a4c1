// Serial ports through the Win32 communications functions. Every wait is bounded by a total
// timeout of an exact length: the "return at the first byte" form of COMMTIMEOUTS
// (MAXDWORD, MAXDWORD, n) and overlapped waits do not behave alike on every system that
// runs Windows programs, while total and interval timeouts do.
#include "platform/serial_device.h"

#include "platform/windows/wide_text.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

namespace tarnwick {

namespace {

using Clock = std::chrono::steady_clock;

// A wait is cut into slices of at most this length so that a cancel from another thread
// is seen soon even where cancelling the pending call is not supported.
constexpr DWORD kSliceMs = 50;
constexpr DWORD kQueueBytes = 4096;

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
        }
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The line as the transport keeps it: the device's state and its timeouts.
struct KeptLine {
    DCB State{};
    COMMTIMEOUTS Timeouts{};
};

void MakeRaw(DCB& state, int baud) {
    state.DCBlength = sizeof state;
    state.BaudRate = static_cast<DWORD>(baud);
    state.ByteSize = 8;
    state.Parity = NOPARITY;
    state.StopBits = ONESTOPBIT;
    state.fBinary = TRUE;
    state.fParity = FALSE;
    state.fOutxCtsFlow = FALSE;
    state.fOutxDsrFlow = FALSE;
    state.fDtrControl = DTR_CONTROL_ENABLE;
    state.fDsrSensitivity = FALSE;
    state.fTXContinueOnXoff = TRUE;
    state.fOutX = FALSE;
    state.fInX = FALSE;
    state.fErrorChar = FALSE;
    state.fNull = FALSE;
    state.fRtsControl = RTS_CONTROL_ENABLE;
    state.fAbortOnError = FALSE;
}

bool GoneError(DWORD code) {
    switch (code) {
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_ACCESS_DENIED:
    case ERROR_NOT_READY:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
        return true;
    default:
        return false;
    }
}

class ComTransport final : public SerialTransport {
public:
    ComTransport(UniqueHandle device, UniqueHandle wake)
        : device_(std::move(device)), wake_(std::move(wake)) {}

    std::size_t Read(std::span<std::uint8_t> buffer, int firstByteMs) override {
        if (buffer.empty()) {
            return 0;
        }
        const bool limited = firstByteMs >= 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? firstByteMs : 0);
        // What has arrived already needs no wait.
        std::size_t got = TakeQueued(buffer);
        while (got == 0 && !cancelled_.load()) {
            const DWORD left = MsLeft(limited, deadline);
            if (left == 0) {
                break;
            }
            if (vanished_) {
                // A gone device still waits out the timeout, ended early by a cancel.
                ++calls_;
                ::WaitForSingleObject(wake_.get(), left);
                continue;
            }
            got = ReadWithin(buffer.first(1), left);
        }
        if (got == 0) {
            return 0;
        }
        return got + TakeQueued(buffer.subspan(got));
    }

    std::size_t Write(std::span<const std::uint8_t> bytes, int stallMs) override {
        std::size_t done = 0;
        while (done < bytes.size() && !vanished_ && !cancelled_.load()) {
            // The time the bytes take on the line, plus the stall allowed.
            const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, kQueueBytes);
            if (!SetTimeouts(0, static_cast<DWORD>(stallMs), LineMsPerByte())) {
                break;
            }
            DWORD put = 0;
            ++calls_;
            const BOOL ok = ::WriteFile(device_.get(), bytes.data() + done,
                                        static_cast<DWORD>(chunk), &put, nullptr);
            if (!ok && GoneError(::GetLastError())) {
                vanished_ = true;
            }
            done += put;
            if (!ok || put == 0) {
                break;
            }
        }
        return done;
    }

    bool Drain() override {
        ++calls_;
        return ::FlushFileBuffers(device_.get()) != 0;
    }

    bool SetRate(int baud) override {
        DCB state{};
        state.DCBlength = sizeof state;
        calls_ += 2;
        if (::GetCommState(device_.get(), &state) == 0) {
            return false;
        }
        MakeRaw(state, baud);
        if (::SetCommState(device_.get(), &state) == 0) {
            return false;
        }
        baud_ = baud;
        return true;
    }

    int Rate() override {
        DCB state{};
        state.DCBlength = sizeof state;
        ++calls_;
        return ::GetCommState(device_.get(), &state) != 0 ? static_cast<int>(state.BaudRate) : 0;
    }

    bool CanRunRate(int baud) override {
        DCB old{};
        old.DCBlength = sizeof old;
        calls_ += 4;
        if (::GetCommState(device_.get(), &old) == 0) {
            return false;
        }
        DCB trial = old;
        MakeRaw(trial, baud);
        DCB taken{};
        taken.DCBlength = sizeof taken;
        const bool ok = ::SetCommState(device_.get(), &trial) != 0 &&
                        ::GetCommState(device_.get(), &taken) != 0 &&
                        taken.BaudRate == static_cast<DWORD>(baud);
        (void)::SetCommState(device_.get(), &old);
        return ok;
    }

    void DiscardInput() override {
        ++calls_;
        (void)::PurgeComm(device_.get(), PURGE_RXCLEAR);
    }

    bool KeepLine() override {
        KeptLine line;
        line.State.DCBlength = sizeof line.State;
        kept_.reset();
        calls_ += 2;
        if (::GetCommState(device_.get(), &line.State) == 0 ||
            ::GetCommTimeouts(device_.get(), &line.Timeouts) == 0) {
            return false;
        }
        kept_ = line;
        return true;
    }

    bool RestoreLine() override {
        if (!kept_) {
            return false;
        }
        calls_ += 2;
        timeoutsSet_ = false;
        return ::SetCommState(device_.get(), &kept_->State) != 0 &&
               ::SetCommTimeouts(device_.get(), &kept_->Timeouts) != 0;
    }

    void SetCancelled(bool cancelled) override {
        cancelled_.store(cancelled);
        if (cancelled) {
            ::SetEvent(wake_.get());
            (void)::CancelIoEx(device_.get(), nullptr);
        } else {
            ::ResetEvent(wake_.get());
        }
    }

    bool Vanished() const override { return vanished_; }
    std::uint64_t SystemCalls() const override { return calls_; }

private:
    static DWORD MsLeft(bool limited, Clock::time_point deadline) {
        if (!limited) {
            return kSliceMs;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left > 0 ? static_cast<DWORD>(left) : 0;
    }

    DWORD LineMsPerByte() const {
        // Ten bits a byte; at least 1 ms, as the driver counts in whole milliseconds.
        return baud_ > 0 ? static_cast<DWORD>(std::max(1, 10'000 / baud_ + 1)) : 1;
    }

    bool SetTimeouts(DWORD readTotalMs, DWORD writeTotalMs, DWORD writePerByteMs) {
        COMMTIMEOUTS wanted{};
        wanted.ReadIntervalTimeout = 0;
        wanted.ReadTotalTimeoutMultiplier = 0;
        wanted.ReadTotalTimeoutConstant = readTotalMs;
        wanted.WriteTotalTimeoutMultiplier = writePerByteMs;
        wanted.WriteTotalTimeoutConstant = writeTotalMs;
        if (timeoutsSet_ && wanted.ReadTotalTimeoutConstant == timeouts_.ReadTotalTimeoutConstant &&
            wanted.WriteTotalTimeoutMultiplier == timeouts_.WriteTotalTimeoutMultiplier &&
            wanted.WriteTotalTimeoutConstant == timeouts_.WriteTotalTimeoutConstant) {
            return true;
        }
        ++calls_;
        if (::SetCommTimeouts(device_.get(), &wanted) == 0) {
            timeoutsSet_ = false;
            return false;
        }
        timeouts_ = wanted;
        timeoutsSet_ = true;
        return true;
    }

    // Bytes in the driver's input queue now, taken without waiting.
    std::size_t TakeQueued(std::span<std::uint8_t> buffer) {
        if (buffer.empty() || vanished_ || cancelled_.load()) {
            return 0;
        }
        DWORD errors = 0;
        COMSTAT status{};
        ++calls_;
        if (::ClearCommError(device_.get(), &errors, &status) == 0) {
            if (GoneError(::GetLastError())) {
                vanished_ = true;
            }
            return 0;
        }
        const std::size_t queued = std::min<std::size_t>(status.cbInQue, buffer.size());
        if (queued == 0) {
            return 0;
        }
        // The bytes are there: a read of exactly that many returns at once.
        return ReadWithin(buffer.first(queued), kSliceMs);
    }

    // One read of the buffer's length that returns when it is full or after waitMs (at most
    // one slice).
    std::size_t ReadWithin(std::span<std::uint8_t> buffer, DWORD waitMs) {
        if (!SetTimeouts(std::min(waitMs, kSliceMs), timeouts_.WriteTotalTimeoutConstant,
                         timeouts_.WriteTotalTimeoutMultiplier)) {
            vanished_ = GoneError(::GetLastError());
            return 0;
        }
        DWORD got = 0;
        ++calls_;
        if (::ReadFile(device_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                       nullptr) == 0) {
            const DWORD code = ::GetLastError();
            if (code != ERROR_OPERATION_ABORTED && GoneError(code)) {
                vanished_ = true;
            }
            return 0;
        }
        return got;
    }

    UniqueHandle device_;
    UniqueHandle wake_; // an event that ends a wait on a gone device when cancelled
    std::atomic<bool> cancelled_{false};
    std::optional<KeptLine> kept_;
    COMMTIMEOUTS timeouts_{};
    bool timeoutsSet_ = false;
    int baud_ = 0;
    bool vanished_ = false;
    std::uint64_t calls_ = 0;
};

SerialErrorKind KindOfOpenError(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
        return SerialErrorKind::NotFound;
    case ERROR_ACCESS_DENIED: // what a COM port that another program holds answers
    case ERROR_SHARING_VIOLATION:
        return SerialErrorKind::Busy;
    default:
        return SerialErrorKind::Other;
    }
}

void Fail(SerialError& error, SerialErrorKind kind, DWORD code) {
    error.Kind = kind;
    error.Reason = SystemErrorText(code);
}

} // namespace

std::unique_ptr<SerialTransport> OpenSerialDevice(const std::filesystem::path& device, int baud,
                                                  SerialError& error) {
    error = {};
    // No sharing: a COM port is for one program at a time.
    UniqueHandle handle(::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) {
        handle.release();
        const DWORD code = ::GetLastError();
        Fail(error, KindOfOpenError(code), code);
        return nullptr;
    }
    DCB state{};
    state.DCBlength = sizeof state;
    if (::GetCommState(handle.get(), &state) == 0) {
        Fail(error, SerialErrorKind::NotSerial, ::GetLastError());
        return nullptr;
    }
    UniqueHandle wake(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!wake) {
        Fail(error, SerialErrorKind::Other, ::GetLastError());
        return nullptr;
    }
    (void)::SetupComm(handle.get(), kQueueBytes, kQueueBytes);
    (void)::PurgeComm(handle.get(), PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    auto transport = std::make_unique<ComTransport>(std::move(handle), std::move(wake));
    // A driver that refuses the line settings is not detected here: the link then simply
    // finds no unit, as on any other port with wrong settings.
    (void)transport->SetRate(baud);
    return transport;
}

} // namespace tarnwick
