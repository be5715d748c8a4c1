#pragma once

#include "link/device_head.h"
#include "link/job_codes.h"
#include "link/line_exchange.h"
#include "link/port_exchange.h"
#include "link/speed_change.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace tarnwick {

// The bootloader's command primitives over a port's exchange, for the unit whose head is
// given (its family and memory top decide the address width and the first page's write).
// One command gives its ExchangeResult; those made of several give Answered when every
// command was answered, else the result of the exchange that failed them.
class BootloaderCommands {
public:
    BootloaderCommands(PortExchange& port, const DeviceHead& head) : port_(port), head_(head) {}

    PortExchange& Port() { return port_; }

    ExchangeResult SendCommand(int code, int count, std::span<std::uint8_t> data) {
        return port_.SendCommand(code, count, data);
    }
    ExchangeResult SendCmd(int code);
    // The command with the low 1, 2, 3 or 4 bytes of value, least significant first.
    ExchangeResult SendCmdU8(int code, std::uint32_t value) { return SendValue(code, value, 1); }
    ExchangeResult SendCmdU16(int code, std::uint32_t value) { return SendValue(code, value, 2); }
    ExchangeResult SendCmdU24(int code, std::uint32_t value) { return SendValue(code, value, 3); }
    ExchangeResult SendCmdU32(int code, std::uint32_t value) { return SendValue(code, value, 4); }
    // The commands one after the other until one fails: Answered, or the failed one's result.
    static ExchangeResult InTurn(std::span<const std::function<ExchangeResult()>> sequence);
    // Address command 0x04 | flags (0, 0x10 fetch page, 0x20 erase page), 3 tries.
    ExchangeResult SetAddress(std::uint32_t address, int flags);
    ExchangeResult ReadBlock(std::uint32_t address, int count);
    ExchangeResult ReadPageCrc(std::uint32_t address);
    // prevEnd: address after the previous page written, -1 if none.
    ExchangeResult WritePage(std::uint32_t address, std::int64_t prevEnd,
                             std::span<const std::uint8_t> data);
    ExchangeResult WriteBlock(std::uint32_t address, std::span<const std::uint8_t> data);
    // Succeeded, AddressRefused or ByteFailed.
    JobEnd StoreByte(std::uint32_t address, std::uint8_t value);
    JobEnd LoadByte(std::uint32_t address, std::uint8_t& value);
    // The byte jobs and the idle loop's monitored byte: tried like any other command.
    JobEnd StoreMonitored(std::uint32_t address, std::uint8_t value);
    JobEnd LoadMonitored(std::uint32_t address, std::uint8_t& value);
    // Runs command under timeoutMs when the unit's protocol row CommitsWrites, else as it is.
    ExchangeResult PacedWhenCommitting(std::uint32_t timeoutMs,
                                       const std::function<ExchangeResult()>& command);
    // kCmdPrepare with kPrepareCommit, under kCommitTimeoutMs.
    ExchangeResult CommitWrites();
    // Switches unit and port to the rate of a speed code: the port follows only the unit's
    // acknowledge, a refused command is sent again, and after an unknown answer the link goes
    // on at the rate the unit answers a ping on (ChangeLineSpeed).
    SpeedChangeResult ChangeSpeed(int code);
    void PauseAfterFailure() const { port_.PauseAfterFailure(); }

    std::span<const std::uint8_t, LineExchange::kDataArea> RxData() const { return port_.RxData(); }
    int RxLength() const { return port_.RxLength(); }
    const std::string& TraceText() const { return port_.TraceText(); }
    void SetTraceText(std::string text) { port_.SetTraceText(std::move(text)); }

    // A command at an address: whether the address was set, and the result of the address
    // command (not set) or of the command (set).
    struct Addressed {
        bool AddressSet = false;
        ExchangeResult Result = ExchangeResult::NoAnswer;
    };

private:
    ExchangeResult SendValue(int code, std::uint32_t value, int count);
    int AddressWidth() const;
    // The unit's address set, then command, up to three times while the address is taken.
    Addressed AtAddress(std::uint32_t address, const std::function<ExchangeResult()>& command);

    PortExchange& port_;
    const DeviceHead& head_;
};

} // namespace tarnwick
