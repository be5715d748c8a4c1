#pragma once

#include "platform/serial_transport.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tarnwick {

// An open serial port as the link uses it: a transport plus the read timeout in force
// and a small receive buffer. Bytes that are already waiting are fetched from the
// driver in one call and handed out one by one, so a frame costs a few system calls
// instead of one per byte; a one-byte read with nothing waiting returns after exactly
// the timeout in force.
class SerialPort {
public:
    // Longest wait for room in the driver's output queue before a write gives up.
    static constexpr int kWriteStallMs = 1000;

    SerialPort(std::unique_ptr<SerialTransport> transport, std::string name);

    // 1 with the byte, or 0 when nothing came within the read timeout in force.
    int ReadByte(std::uint8_t& byte);

    // Writes the bytes; returns how many went out.
    std::size_t Write(std::span<const std::uint8_t> bytes);

    // How long a read awaits its first byte, in ms (0: only what has arrived; negative:
    // without limit). Setting it makes no system call: it is applied to each read as it
    // waits.
    int ReadTimeoutMs() const { return readTimeoutMs_; }
    void SetReadTimeout(int ms) { readTimeoutMs_ = ms; }

    // Switches the line to baud, dropping input received at the old rate.
    bool SetRate(int baud);
    // The rate in force; 0 when it cannot be told.
    int Rate() { return transport_->Rate(); }
    // Whether the device can run baud; the line stays as it is.
    bool CanRunRate(int baud) { return transport_->CanRunRate(baud); }
    // Keeps the line's settings, and puts them back (see SerialTransport).
    bool KeepLine() { return transport_->KeepLine(); }
    bool RestoreLine() { return transport_->RestoreLine(); }

    // Ends any wait at once and makes reads and writes return at once until cleared.
    void SetCancelled(bool cancelled) { transport_->SetCancelled(cancelled); }

    bool Vanished() const { return transport_->Vanished(); }
    std::uint64_t SystemCalls() const { return transport_->SystemCalls(); }
    // The device path or other name the port was opened by.
    const std::string& Name() const { return name_; }

private:
    void DropBuffered() { next_ = end_ = 0; }

    std::unique_ptr<SerialTransport> transport_;
    std::string name_;
    int readTimeoutMs_ = -1; // without limit until set
    std::array<std::uint8_t, 512> buffer_{};
    std::size_t next_ = 0;
    std::size_t end_ = 0;
};

} // namespace tarnwick
