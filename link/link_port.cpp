#include "link/czutchan.h"

#include "platform/port_catalogue.h"
#include "platform/serial_device.h"

namespace tarnwick {

namespace {

// A freshly opened port's reads return at once until the link applies its timeouts.
constexpr int kFreshTimeoutMs = 0;

// The port in use could not be let go: its worker did not stop.
LinkError StillRunningError() {
    return {SerialError{SerialErrorKind::Busy, "the link's worker did not stop"}, {}, {}};
}

} // namespace

OpenResult CZUTchan::OpenPort(int portNumber, int baud) {
    return OpenDevice("COM" + std::to_string(portNumber), portNumber, PortDevicePath(portNumber),
                      baud);
}

OpenResult CZUTchan::OpenPort(std::string_view name, int baud) {
    const ResolvedPort port = ResolvePortName(name);
    return OpenDevice(std::string(name), port.Number, port.Path, baud);
}

OpenResult CZUTchan::OpenDevice(std::string name, int number, const std::filesystem::path& path,
                                int baud) {
    if (ClosePort() != StopResult::Stopped) {
        return StillRunningError();
    }
    Port_.PortNumber = number;
    Port_.PortName = std::move(name);
    // What stands behind the name now, as the port catalogue tells it; a missing one as the
    // name leads.
    std::filesystem::path device = CurrentDevice({path, number});
    std::error_code error;
    if (device.empty()) {
        device = std::filesystem::weakly_canonical(path, error);
    }
    Port_.PortDevice = error ? path : device;
    Port_.PortError = SerialError{};
    std::unique_ptr<SerialTransport> transport;
    if (path.empty()) {
        Port_.PortError = SerialError{SerialErrorKind::NotFound, "not a port name"};
    } else {
        transport = OpenSerialDevice(path, baud, Port_.PortError);
    }
    if (!transport) {
        const std::string shown = path.empty() ? Port_.PortName : path.string();
        LinkError failed{Port_.PortError, "COM Open - port " + shown + " cann't be opened",
                         SerialErrorKindName(Port_.PortError.Kind) + std::string(": ") +
                             Port_.PortError.Reason};
        ErrorText.Set(failed.ErrorText);
        ErrorDetail.Set(failed.ErrorDetail);
        return failed;
    }
    PortHandle = std::make_unique<SerialPort>(std::move(transport), path.string());
    PortHandle->SetReadTimeout(kFreshTimeoutMs);
    CurrentTimeout = -1;
    return std::nullopt;
}

OpenResult CZUTchan::AttachPort(std::unique_ptr<SerialTransport> transport,
                                const std::string& name) {
    if (!transport) {
        return LinkError{SerialError{SerialErrorKind::NotFound, "no transport"}, {}, {}};
    }
    if (ClosePort() != StopResult::Stopped) {
        return StillRunningError();
    }
    Port_.PortNumber = 0;
    Port_.PortName = name;
    Port_.PortDevice.clear();
    Port_.PortError = SerialError{};
    PortHandle = std::make_unique<SerialPort>(std::move(transport), name);
    PortHandle->SetReadTimeout(kFreshTimeoutMs);
    CurrentTimeout = -1;
    return std::nullopt;
}

LinkPort CZUTchan::Port() const {
    return Port_;
}

StopResult CZUTchan::ClosePort() {
    if (!PortHandle) {
        return StopResult::Stopped;
    }
    if (WorkerRunning() && StopWorker() != StopResult::Stopped) {
        return StopResult::StillRunning;
    }
    PortHandle.reset();
    PortGone = 0;
    CurrentTimeout = -1;
    // Whatever unit was behind the port is unknown from now on.
    Head_.HwTableStatus = -1;
    return StopResult::Stopped;
}

void CZUTchan::SetTimeout(int ms) {
    if (!PortHandle || ms == CurrentTimeout) {
        return;
    }
    PortHandle->SetReadTimeout(ms);
    CurrentTimeout = ms;
}

int CZUTchan::ReadByte(std::uint8_t& byte) {
    return PortHandle ? PortHandle->ReadByte(byte) : 0;
}

void CZUTchan::WriteByte(std::uint8_t byte) {
    if (!PortHandle) {
        return;
    }
    const std::array<std::uint8_t, 1> one{byte};
    (void)PortHandle->Write(one);
    Trace(FrameTraceEvent::Direction::ToUnit, FrameTraceEvent::Kind::Raw, one);
}

int CZUTchan::WithTimeout(int ms, const std::function<int()>& exchange) {
    SetTimeout(ms);
    const int result = exchange();
    SetTimeout(kConnectedTimeoutMs);
    return result;
}

SpeedChangeResult CZUTchan::ChangeSpeed(int code) {
    // The same descriptor is switched to the new rate: the timeouts in force and the
    // line settings saved at worker start stay as they are, and input that arrived at
    // the old rate is dropped, as reopening the port would.
    // The rate unit and port share before the change is the port's (an attached transport
    // that never set one runs the rate a unit starts at).
    const int portBaud = PortHandle ? PortHandle->Rate() : 0;
    const int oldBaud = portBaud != 0 ? portBaud : kOpenBaud;
    const SpeedChangeLine line{
        [this, code] {
            const int result = SendCmdU8(kCmdChangeSpeed, static_cast<std::uint32_t>(code));
            return SpeedAnswerOf(result, exchange_.RxCommand());
        },
        [this](int baud) {
            if (PortHandle && !DeviceGone()) {
                (void)PortHandle->SetRate(baud);
            }
        },
        [this] { return WithTimeout(kRateProofTimeoutMs, [this] { return Ping(); }) == 0; },
        [this] { PauseAfterFailure(); }};
    return ChangeLineSpeed(line, {.NewBaud = BaudOfSpeedCode(code),
                                  .OldBaud = oldBaud,
                                  .StartBaud = kOpenBaud,
                                  .ProveAcknowledged = code != kHighSpeedCode});
}

} // namespace tarnwick
