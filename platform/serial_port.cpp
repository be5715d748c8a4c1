/*
 * Serves single-byte reads from a buffer refilled by the transport, and passes writes and rate
 * changes on to it.
 */
#include "platform/serial_port.h"

#include <utility>

namespace tarnwick {

SerialPort::SerialPort(std::unique_ptr<SerialTransport> transport, std::string name)
    : transport_(std::move(transport)), name_(std::move(name)) {}

int SerialPort::ReadByte(std::uint8_t& byte) {
    if (next_ == end_) {
        next_ = 0;
        end_ = transport_->Read(buffer_, readTimeoutMs_);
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
    // Bytes of the old rate can wait in two places, this buffer and the driver; both are emptied
    // before the switch.
    DropBuffered();
    transport_->DiscardInput();
    return transport_->SetRate(baud);
}

} // namespace tarnwick
