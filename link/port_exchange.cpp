#include "link/port_exchange.h"

#include "link/bootloader_protocol.h"
#include "link/link_timeouts.h"
#include "platform/port_catalogue.h"
#include "platform/serial_device.h"

#include <array>
#include <chrono>
#include <optional>
#include <thread>

namespace tarnwick {

namespace {

// A freshly opened port's reads return at once until the link applies its timeouts.
constexpr int kFreshTimeoutMs = 0;

} // namespace

OpenResult PortExchange::OpenNumbered(int portNumber, int baud) {
    return OpenDevice("COM" + std::to_string(portNumber), portNumber, PortDevicePath(portNumber),
                      baud);
}

OpenResult PortExchange::OpenNamed(std::string_view name, int baud) {
    const ResolvedPort port = ResolvePortName(name);
    return OpenDevice(std::string(name), port.Number, port.Path, baud);
}

OpenResult PortExchange::OpenDevice(std::string name, int number, const std::filesystem::path& path,
                                    int baud) {
    description_.PortNumber = number;
    description_.PortName = std::move(name);
    // What stands behind the name now, as the port catalogue tells it; a missing one as the
    // name leads.
    std::filesystem::path device = CurrentDevice({path, number});
    std::error_code error;
    if (device.empty()) {
        device = std::filesystem::weakly_canonical(path, error);
    }
    description_.PortDevice = error ? path : device;
    description_.PortError = SerialError{};
    std::unique_ptr<SerialTransport> transport;
    if (path.empty()) {
        description_.PortError = SerialError{SerialErrorKind::NotFound, "not a port name"};
    } else {
        transport = OpenSerialDevice(path, baud, description_.PortError);
    }
    if (!transport) {
        const std::string shown = path.empty() ? description_.PortName : path.string();
        return LinkError{description_.PortError, "COM Open - port " + shown + " cann't be opened",
                         SerialErrorKindName(description_.PortError.Kind) + std::string(": ") +
                             description_.PortError.Reason};
    }
    port_ = std::make_unique<SerialPort>(std::move(transport), path.string());
    port_->SetReadTimeout(kFreshTimeoutMs);
    currentTimeout_ = -1;
    return std::nullopt;
}

OpenResult PortExchange::Attach(std::unique_ptr<SerialTransport> transport,
                                const std::string& name) {
    description_.PortNumber = 0;
    description_.PortName = name;
    description_.PortDevice.clear();
    description_.PortError = SerialError{};
    port_ = std::make_unique<SerialPort>(std::move(transport), name);
    port_->SetReadTimeout(kFreshTimeoutMs);
    currentTimeout_ = -1;
    return std::nullopt;
}

void PortExchange::Close() {
    port_.reset();
    currentTimeout_ = -1;
}

void PortExchange::SetTimeout(int ms) {
    if (!port_ || ms == currentTimeout_) {
        return;
    }
    port_->SetReadTimeout(ms);
    currentTimeout_ = ms;
}

ExchangeResult PortExchange::WithTimeout(int ms, const std::function<ExchangeResult()>& exchange) {
    SetTimeout(ms);
    const ExchangeResult result = exchange();
    SetTimeout(kConnectedTimeoutMs);
    return result;
}

bool PortExchange::ReadByte(std::uint8_t& byte) {
    return port_ && port_->ReadByte(byte) == 1;
}

void PortExchange::WriteByte(std::uint8_t byte) {
    if (!port_) {
        return;
    }
    const std::array<std::uint8_t, 1> one{byte};
    (void)port_->Write(one);
    Trace(FrameTraceEvent::Direction::ToUnit, FrameTraceEvent::Kind::Raw, one);
}

void PortExchange::PauseAfterFailure() const {
    if (!StopRequested() && !DeviceGone()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
    }
}

void PortExchange::SetFrameTrace(FrameTraceSink sink) {
    const std::lock_guard guard(traceLock_);
    trace_ = std::move(sink);
}

void PortExchange::Trace(FrameTraceEvent::Direction dir, FrameTraceEvent::Kind what,
                         std::span<const std::uint8_t> bytes) const {
    // A sink replaced while the worker traces is never called after SetFrameTrace returned.
    const std::lock_guard guard(traceLock_);
    if (trace_) {
        trace_(FrameTraceEvent{std::chrono::steady_clock::now(), dir, what, bytes});
    }
}

ExchangeResult PortExchange::SendCommand(int code, int count, std::span<std::uint8_t> data) {
    if (DeviceGone()) {
        // Nothing reaches a unit any more; the note of the exchange that found the device
        // gone stays the trace text.
        return ExchangeResult::NoAnswer;
    }
    const std::span<const std::uint8_t> frame = exchange_.Command(code, count, data, key_);
    if (port_) {
        (void)port_->Write(frame);
    }
    Trace(FrameTraceEvent::Direction::ToUnit, FrameTraceEvent::Kind::Command, frame);
    const ExchangeResult result = ReadAnswer();
    if (result != ExchangeResult::Answered) {
        exchange_.NoteFailedCommand();
    }
    return result;
}

ExchangeResult PortExchange::ReadAnswer() {
    for (;;) {
        std::uint8_t byte = 0;
        const bool got = ReadByte(byte);
        const LineExchange::Step step =
            exchange_.Take(got ? std::optional<std::uint8_t>(byte) : std::nullopt);
        if (step.What != LineExchange::Heard::Nothing) {
            Trace(FrameTraceEvent::Direction::FromUnit,
                  step.What == LineExchange::Heard::Acknowledge ? FrameTraceEvent::Kind::Ack
                                                                : FrameTraceEvent::Kind::Message,
                  step.Bytes);
        }
        if (step.Outcome == LineExchange::Verdict::Decided) {
            if (step.Drain) {
                DrainLine();
            }
            return step.Result;
        }
    }
}

void PortExchange::DrainLine() {
    const int timeout = currentTimeout_;
    if (!port_ || timeout <= 0) {
        return;
    }
    SetTimeout(LineDrain::kQuietMs);
    const LineDrain drain(std::chrono::steady_clock::now());
    std::array<std::uint8_t, 64> drained{};
    std::size_t n = 0;
    auto traceDrained = [&] {
        if (n > 0) {
            Trace(FrameTraceEvent::Direction::FromUnit, FrameTraceEvent::Kind::Raw,
                  std::span<const std::uint8_t>(drained.data(), n));
            n = 0;
        }
    };
    std::uint8_t byte = 0;
    while (!StopRequested() && drain.ReadOn(std::chrono::steady_clock::now()) && ReadByte(byte)) {
        drained.at(n++) = byte;
        if (n == drained.size()) {
            traceDrained();
        }
    }
    traceDrained();
    SetTimeout(timeout);
}

ExchangeResult PortExchange::Ping() {
    ExchangeResult result = ExchangeResult::NoAnswer;
    for (int ping = 0; ping < 2 && result != ExchangeResult::Answered && !DeviceGone(); ++ping) {
        WriteByte(kPingByte);
        exchange_.Expect(kPingByte, false, key_);
        result = ReadAnswer();
    }
    return result;
}

} // namespace tarnwick
