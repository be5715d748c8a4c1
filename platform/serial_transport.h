#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick {

// The few operations the line protocol needs from a serial port, in its own terms: bytes,
// a line rate, and how long the first byte of a read is awaited. A real port, a
// pseudo-terminal and an in-memory pipe all implement this table, so the protocol above
// cannot tell them apart; how a system records a line's settings stays behind it.
class SerialTransport {
public:
    SerialTransport() = default;
    SerialTransport(const SerialTransport&) = delete;
    SerialTransport& operator=(const SerialTransport&) = delete;
    virtual ~SerialTransport() = default;

    // Waits at most firstByteMs for the first byte (0: takes only what has arrived;
    // negative: without limit), then takes what has arrived, up to buffer.size() bytes.
    // 0 = nothing arrived, the device is gone, or the transport is cancelled. A gone device
    // still waits out the timeout.
    virtual std::size_t Read(std::span<std::uint8_t> buffer, int firstByteMs) = 0;

    // Writes all bytes, waiting for room; gives up when no byte could be written for
    // stallMs, when the device is gone or when cancelled. Returns the bytes written.
    virtual std::size_t Write(std::span<const std::uint8_t> bytes, int stallMs) = 0;

    // Waits until the bytes written have left for the line; false when that failed.
    virtual bool Drain() = 0;

    // Raw 8N1 without flow control at the given rate (standard or not).
    virtual bool SetRate(int baud) = 0;

    // The rate in force in baud; 0 when it cannot be told.
    virtual int Rate() = 0;

    // Whether the device can run baud (close enough for a UART on the other side), tried
    // without changing the line: the settings in force are put back.
    virtual bool CanRunRate(int baud) = 0;

    // Drops input that has arrived but was not read yet.
    virtual void DiscardInput() = 0;

    // Keeps every setting of the line in force now (not only the rate), for RestoreLine to
    // put back. False when they cannot be read; RestoreLine then does nothing.
    virtual bool KeepLine() = 0;
    // Puts back what KeepLine kept last; false when nothing was kept or it was refused.
    virtual bool RestoreLine() = 0;

    // While cancelled, reads and writes return at once. Safe to call from another thread.
    virtual void SetCancelled(bool cancelled) = 0;

    // True once the device has vanished; it never comes back on this transport.
    virtual bool Vanished() const = 0;

    // Operating-system calls made so far (0 for transports that make none).
    virtual std::uint64_t SystemCalls() const = 0;
};

} // namespace tarnwick
