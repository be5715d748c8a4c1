#pragma once

#include "link/frame_trace.h"
#include "link/line_exchange.h"
#include "link/link_results.h"
#include "link/link_state.h"
#include "link/scramble_key.h"
#include "platform/serial_port.h"
#include "platform/serial_transport.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick {

// The serial port with the line protocol's exchange over it: opening and closing the port,
// its read timeouts, one command frame and its answer, the ping, the drain after a failed
// exchange and the frame trace. While a worker runs only the worker uses it (the stop request
// and the trace sink excepted).
class PortExchange {
public:
    // COM portNumber of the port map, or a port as a user names it ("COM7", "com7", "7", or a
    // device path): nothing when opened, else why not. The port open before must be closed.
    OpenResult OpenNumbered(int portNumber, int baud);
    OpenResult OpenNamed(std::string_view name, int baud);
    // An open transport (an in-memory pipe).
    OpenResult Attach(std::unique_ptr<SerialTransport> transport, const std::string& name);
    void Close();
    bool IsOpen() const { return port_ != nullptr; }
    const LinkPort& Description() const { return description_; }
    // The port itself (null while none is open).
    SerialPort* Serial() { return port_.get(); }

    void SetScrambleKey(std::uint8_t key) { key_ = key; }
    std::uint8_t ScrambleKey() const { return key_; }
    // Nothing happens without a port or when ms is in force.
    void SetTimeout(int ms);
    int CurrentTimeout() const { return currentTimeout_; }
    // The timeout in force is unknown (the port's own was put back).
    void ForgetTimeout() { currentTimeout_ = -1; }
    // Runs exchange under a read timeout of its own, then puts the connected one back.
    ExchangeResult WithTimeout(int ms, const std::function<ExchangeResult()>& exchange);

    // True with the byte, false after the timeout in force.
    bool ReadByte(std::uint8_t& byte);
    void WriteByte(std::uint8_t byte);
    // One command frame and its answer (a message for odd codes, an acknowledge for even
    // ones), judged by the exchange; results as ExchangeResult.
    ExchangeResult SendCommand(int code, int count, std::span<std::uint8_t> data);
    // Answered when the unit answered one of up to two pings, else the last one's result.
    ExchangeResult Ping();
    // Drops what arrives until the line has been quiet (LineDrain).
    void DrainLine();

    LineExchange& Exchange() { return exchange_; }
    const LineExchange& Exchange() const { return exchange_; }
    // The data of the last message and its count; the note of the last exchange.
    std::span<const std::uint8_t, LineExchange::kDataArea> RxData() const {
        return exchange_.RxData();
    }
    int RxLength() const { return exchange_.RxLength(); }
    const std::string& TraceText() const { return exchange_.TraceText(); }
    void SetTraceText(std::string text) { exchange_.SetTraceText(std::move(text)); }

    // Every frame, acknowledge and raw byte from now on also goes to sink (empty: none).
    void SetFrameTrace(FrameTraceSink sink);
    void Trace(FrameTraceEvent::Direction dir, FrameTraceEvent::Kind what,
               std::span<const std::uint8_t> bytes) const;

    // Whether the port's device has vanished: nothing reaches a unit through it any more.
    bool DeviceGone() const { return port_ && port_->Vanished(); }
    // A stop was asked for: drains end and pauses after failures are skipped.
    void RequestStop() { stopRequested_ = true; }
    void ClearStop() { stopRequested_ = false; }
    bool StopRequested() const { return stopRequested_; }
    // Sleeps the pause before a retry, unless stopping or the device has gone.
    void PauseAfterFailure() const;

private:
    OpenResult OpenDevice(std::string name, int number, const std::filesystem::path& path,
                          int baud);
    // Reads the answer the exchange awaits, byte by byte, and drains the line where it says.
    ExchangeResult ReadAnswer();

    std::unique_ptr<SerialPort> port_;
    LinkPort description_;
    int currentTimeout_ = -1;
    std::uint8_t key_ = kDefaultScrambleKey;
    std::atomic<bool> stopRequested_{false};
    LineExchange exchange_;
    mutable std::mutex traceLock_; // SetFrameTrace on the front end's thread, Trace on the worker
    FrameTraceSink trace_;
};

} // namespace tarnwick
