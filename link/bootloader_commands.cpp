#include "link/bootloader_commands.h"

#include "link/bootloader_protocol.h"
#include "link/frame_codec.h"
#include "link/link_timeouts.h"
#include "link/speed_setting.h"

#include <algorithm>

namespace tarnwick {

// Every retry below starts from the command that sets the unit's address. An attempt
// that failed may still have been carried out by the unit (its answer lost, corrupted
// or late), and some commands move the unit's address (0x68 advances it to the next
// page); a retry that trusted the address left behind would work on the wrong page.
// First attempts send exactly the bootloader's command sequences, so a clean line is
// unchanged.

namespace {

constexpr int kAttempts = 3;

// A byte job's end from its command at the address: the address refused, or the byte's
// command failed after its tries.
JobEnd ByteJobEnd(const BootloaderCommands::Addressed& done) {
    if (!done.AddressSet) {
        return JobEnd::AddressRefused;
    }
    return done.Result == ExchangeResult::Answered ? JobEnd::Succeeded : JobEnd::ByteFailed;
}

} // namespace

ExchangeResult
BootloaderCommands::InTurn(std::span<const std::function<ExchangeResult()>> sequence) {
    for (const auto& command : sequence) {
        if (const ExchangeResult result = command(); result != ExchangeResult::Answered) {
            return result;
        }
    }
    return ExchangeResult::Answered;
}

ExchangeResult BootloaderCommands::SendCmd(int code) {
    std::array<std::uint8_t, 1> data{0};
    return port_.SendCommand(code, 1, data);
}

ExchangeResult BootloaderCommands::SendValue(int code, std::uint32_t value, int count) {
    auto data = LittleEndian(value);
    return port_.SendCommand(code, count, data);
}

int BootloaderCommands::AddressWidth() const {
    return ProtocolOf(head_.Family).AddressWidth(head_.MemoryTop);
}

ExchangeResult BootloaderCommands::SetAddress(std::uint32_t address, int flags) {
    const int width = AddressWidth();
    const int count = width == 4 || width == 3 ? width : 2;
    ExchangeResult result = ExchangeResult::NoAnswer;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        result = SendValue(kCmdSetAddress | flags, address, count);
        if (result == ExchangeResult::Answered) {
            break;
        }
        PauseAfterFailure();
    }
    return result;
}

BootloaderCommands::Addressed
BootloaderCommands::AtAddress(std::uint32_t address,
                              const std::function<ExchangeResult()>& command) {
    ExchangeResult result = ExchangeResult::NoAnswer;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) {
            PauseAfterFailure();
        }
        if (const ExchangeResult set = SetAddress(address, 0); set != ExchangeResult::Answered) {
            return {false, set};
        }
        result = command();
        if (result == ExchangeResult::Answered) {
            break;
        }
    }
    return {true, result};
}

ExchangeResult BootloaderCommands::ReadBlock(std::uint32_t address, int count) {
    return AtAddress(address,
                     [this, count] {
                         return SendCmdU8(kCmdReadFlash, static_cast<std::uint32_t>(count) & 0xFFU);
                     })
        .Result;
}

ExchangeResult BootloaderCommands::ReadPageCrc(std::uint32_t address) {
    return AtAddress(address, [this] { return SendCmd(kCmdReadPageCrc); }).Result;
}

ExchangeResult BootloaderCommands::WritePage(std::uint32_t address, std::int64_t prevEnd,
                                             std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, kMaxFrameData> page{};
    const std::size_t count = std::min(data.size(), page.size());
    std::copy_n(data.begin(), count, page.begin());
    const int n = static_cast<int>(count);

    if (address == 0 && ProtocolOf(head_.Family).WritesFirstPageApart) {
        // The first page holds the reset vector: the unit takes its tail into the page
        // buffer first and then programs the page with a command of its own.
        constexpr int kVector = kStartVectorBytes;
        std::array<std::uint8_t, kMaxFrameData> tail{};
        const int tailCount = std::max(n - kVector, 0);
        std::copy_n(page.begin() + kVector, tailCount, tail.begin());
        const std::array<std::function<ExchangeResult()>, 6> sequence{
            [this] { return SetAddress(0, 0); },
            [this] { return SendCmd(kCmdFetchPage); },
            [this] { return SetAddress(kVector, 0); },
            [&] { return SendCommand(kCmdLoadBuffer, tailCount, tail); },
            [this] { return SetAddress(0, 0); },
            [&] { return SendCommand(kCmdWriteFirstPage, n, page); }};
        return InTurn(sequence);
    }

    ExchangeResult result = ExchangeResult::Answered;
    if (static_cast<std::int64_t>(address) != prevEnd) {
        result = SetAddress(address, 0);
        if (result != ExchangeResult::Answered) {
            return result;
        }
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        result = SendCommand(kCmdWritePage, n, page);
        if (result == ExchangeResult::Answered) {
            return result;
        }
        PauseAfterFailure();
        if (const ExchangeResult set = SetAddress(address, 0); set != ExchangeResult::Answered) {
            return set;
        }
    }
    return result;
}

ExchangeResult BootloaderCommands::WriteBlock(std::uint32_t address,
                                              std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, kMaxFrameData> block{};
    const std::size_t count = std::min(data.size(), block.size());
    std::copy_n(data.begin(), count, block.begin());
    ExchangeResult result = ExchangeResult::NoAnswer;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // The fetch must read the block's own page even when an earlier 0x68 was carried
        // out and moved the unit's address on before its acknowledge was lost.
        if (const ExchangeResult set = SetAddress(address, 0); set != ExchangeResult::Answered) {
            return set;
        }
        result = SendCmd(kCmdFetchPage);
        if (result == ExchangeResult::Answered) {
            if (const ExchangeResult set = SetAddress(address, 0);
                set != ExchangeResult::Answered) {
                return set;
            }
            result = SendCommand(kCmdWritePage, static_cast<int>(count), block);
            if (result == ExchangeResult::Answered) {
                return result;
            }
        }
        PauseAfterFailure();
    }
    return result;
}

JobEnd BootloaderCommands::StoreByte(std::uint32_t address, std::uint8_t value) {
    if (SetAddress(address, 0) != ExchangeResult::Answered) {
        return JobEnd::AddressRefused;
    }
    return SendCmdU8(kCmdStore, value) != ExchangeResult::Answered ? JobEnd::ByteFailed
                                                                   : JobEnd::Succeeded;
}

JobEnd BootloaderCommands::LoadByte(std::uint32_t address, std::uint8_t& value) {
    if (SetAddress(address, 0) != ExchangeResult::Answered) {
        return JobEnd::AddressRefused;
    }
    if (SendCmd(kCmdLoad) != ExchangeResult::Answered) {
        return JobEnd::ByteFailed;
    }
    value = RxData()[0];
    return JobEnd::Succeeded;
}

// The byte jobs are tried like any other command: storing or loading the same byte again
// is harmless, and one late or lost answer must not fail the job.
JobEnd BootloaderCommands::StoreMonitored(std::uint32_t address, std::uint8_t value) {
    return ByteJobEnd(AtAddress(address, [this, value] { return SendCmdU8(kCmdStore, value); }));
}

JobEnd BootloaderCommands::LoadMonitored(std::uint32_t address, std::uint8_t& value) {
    const JobEnd end = ByteJobEnd(AtAddress(address, [this] {
        const ExchangeResult monitor = SendCmd(kCmdMonitor);
        return monitor == ExchangeResult::Answered ? SendCmd(kCmdLoad) : monitor;
    }));
    if (end == JobEnd::Succeeded) {
        value = RxData()[0];
    }
    return end;
}

ExchangeResult
BootloaderCommands::PacedWhenCommitting(std::uint32_t timeoutMs,
                                        const std::function<ExchangeResult()>& command) {
    return ProtocolOf(head_.Family).CommitsWrites
               ? port_.WithTimeout(static_cast<int>(timeoutMs), command)
               : command();
}

ExchangeResult BootloaderCommands::CommitWrites() {
    return port_.WithTimeout(kCommitTimeoutMs,
                             [this] { return SendCmdU8(kCmdPrepare, kPrepareCommit); });
}

SpeedChangeResult BootloaderCommands::ChangeSpeed(int code) {
    // The same descriptor is switched to the new rate: the timeouts in force and the
    // line settings saved at worker start stay as they are, and input that arrived at
    // the old rate is dropped, as reopening the port would.
    // The rate unit and port share before the change is the port's (an attached transport
    // that never set one runs the rate a unit starts at).
    SerialPort* serial = port_.Serial();
    const int portBaud = serial != nullptr ? serial->Rate() : 0;
    const int oldBaud = portBaud != 0 ? portBaud : kOpenBaud;
    const SpeedChangeLine line{[this, code] {
                                   const ExchangeResult result =
                                       SendCmdU8(kCmdChangeSpeed, static_cast<std::uint32_t>(code));
                                   return SpeedAnswerOf(result, port_.Exchange().RxCommand());
                               },
                               [this, serial](int baud) {
                                   if (serial != nullptr && !port_.DeviceGone()) {
                                       (void)serial->SetRate(baud);
                                   }
                               },
                               [this] {
                                   return port_.WithTimeout(kRateProofTimeoutMs, [this] {
                                       return port_.Ping();
                                   }) == ExchangeResult::Answered;
                               },
                               [this] { PauseAfterFailure(); }};
    return ChangeLineSpeed(line, {.NewBaud = BaudOfSpeedCode(code),
                                  .OldBaud = oldBaud,
                                  .StartBaud = kOpenBaud,
                                  .ProveAcknowledged = code != kHighSpeedCode});
}

} // namespace tarnwick
