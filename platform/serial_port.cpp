#include "platform/serial_port.h"

#include <limits>
#include <utility>

namespace tarnwick {

SerialPort::SerialPort(std::unique_ptr<SerialTransport> transport, std::string name)
    : transport_(std::move(transport)), name_(std::move(name)) {}

int SerialPort::FirstByteTimeoutMs() const {
    // The serial timeout record's meaning for a one-byte read: interval "maximum" with
    // no total timeout returns at once; no timeouts at all wait without limit.
    constexpr std::uint32_t kMaxInterval = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t total =
        static_cast<std::uint64_t>(timeouts_.ReadMultiplier) + timeouts_.ReadConstant;
    if (total == 0) {
        return timeouts_.ReadInterval == kMaxInterval ? 0 : -1;
    }
    constexpr std::uint64_t kLongest = std::numeric_limits<int>::max();
    return static_cast<int>(total < kLongest ? total : kLongest);
}

int SerialPort::ReadByte(std::uint8_t& byte) {
    if (next_ == end_) {
        next_ = 0;
        end_ = transport_->Read(buffer_, FirstByteTimeoutMs());
        if (end_ == 0) {
            return 0;
        }
    }
    byte = buffer_[next_++];
    return 1;
}

std::size_t SerialPort::Write(std::span<const std::uint8_t> bytes) {
    return transport_->Write(bytes, kWriteStallMs);
}

bool SerialPort::SetRate(int baud) {
    DropBuffered();
    transport_->DiscardInput();
    return transport_->SetRate(baud);
}

} // namespace tarnwick
