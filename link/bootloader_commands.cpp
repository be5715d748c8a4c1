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

} // namespace

ExchangeResult BootloaderCommands::SendCmd(int code) {
    std::array<std::uint8_t, 1> data{0};
    return port_.SendCommand(code, 1, data);
}

ExchangeResult BootloaderCommands::SendCmdU8(int code, std::uint32_t value) {
    auto data = LittleEndian(value);
    return port_.SendCommand(code, 1, data);
}

ExchangeResult BootloaderCommands::SendCmdU16(int code, std::uint32_t value) {
    auto data = LittleEndian(value);
    return port_.SendCommand(code, 2, data);
}

ExchangeResult BootloaderCommands::SendCmdU24(int code, std::uint32_t value) {
    auto data = LittleEndian(value);
    return port_.SendCommand(code, 3, data);
}

ExchangeResult BootloaderCommands::SendCmdU32(int code, std::uint32_t value) {
    auto data = LittleEndian(value);
    return port_.SendCommand(code, 4, data);
}

int BootloaderCommands::AddressWidth() const {
    return ProtocolOf(head_.Family).AddressWidth(head_.MemoryTop);
}

int BootloaderCommands::SetAddress(std::uint32_t address, int flags) {
    const int code = kCmdSetAddress | flags;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        ExchangeResult result = kAnswered;
        switch (AddressWidth()) {
        case 4:
            result = SendCmdU32(code, address);
            break;
        case 3:
            result = SendCmdU24(code, address);
            break;
        default:
            result = SendCmdU16(code, address);
            break;
        }
        if (result == kAnswered) {
            return 0;
        }
        PauseAfterFailure();
    }
    return 1;
}

int BootloaderCommands::ReadBlock(std::uint32_t address, int count) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) {
            PauseAfterFailure();
        }
        if (SetAddress(address, 0) != 0) {
            return 1;
        }
        if (SendCmdU8(kCmdReadFlash, static_cast<std::uint32_t>(count) & 0xFFU) == kAnswered) {
            return 0;
        }
    }
    return 1;
}

int BootloaderCommands::ReadPageCrc(std::uint32_t address) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) {
            PauseAfterFailure();
        }
        if (SetAddress(address, 0) != 0) {
            return 1;
        }
        if (SendCmd(kCmdReadPageCrc) == kAnswered) {
            return 0;
        }
    }
    return 1;
}

int BootloaderCommands::WritePage(std::uint32_t address, std::int64_t prevEnd,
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
        if (SetAddress(0, 0) != 0 || SendCmd(kCmdFetchPage) != kAnswered ||
            SetAddress(kVector, 0) != 0 ||
            SendCommand(kCmdLoadBuffer, tailCount, tail) != kAnswered || SetAddress(0, 0) != 0 ||
            SendCommand(kCmdWriteFirstPage, n, page) != kAnswered) {
            return 1;
        }
        return 0;
    }

    if (static_cast<std::int64_t>(address) != prevEnd && SetAddress(address, 0) != 0) {
        return 1;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (SendCommand(kCmdWritePage, n, page) == kAnswered) {
            return 0;
        }
        PauseAfterFailure();
        if (SetAddress(address, 0) != 0) {
            return 1;
        }
    }
    return 1;
}

int BootloaderCommands::WriteBlock(std::uint32_t address, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, kMaxFrameData> block{};
    const std::size_t count = std::min(data.size(), block.size());
    std::copy_n(data.begin(), count, block.begin());
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // The fetch must read the block's own page even when an earlier 0x68 was carried
        // out and moved the unit's address on before its acknowledge was lost.
        if (SetAddress(address, 0) != 0) {
            return 1;
        }
        if (SendCmd(kCmdFetchPage) == kAnswered) {
            if (SetAddress(address, 0) != 0) {
                return 1;
            }
            if (SendCommand(kCmdWritePage, static_cast<int>(count), block) == kAnswered) {
                return 0;
            }
        }
        PauseAfterFailure();
    }
    return 1;
}

JobEnd BootloaderCommands::StoreByte(std::uint32_t address, std::uint8_t value) {
    if (SetAddress(address, 0) != 0) {
        return JobEnd::AddressRefused;
    }
    return SendCmdU8(kCmdStore, value) != kAnswered ? JobEnd::ByteFailed : JobEnd::Succeeded;
}

JobEnd BootloaderCommands::LoadByte(std::uint32_t address, std::uint8_t& value) {
    if (SetAddress(address, 0) != 0) {
        return JobEnd::AddressRefused;
    }
    if (SendCmd(kCmdLoad) != kAnswered) {
        return JobEnd::ByteFailed;
    }
    value = RxData()[0];
    return JobEnd::Succeeded;
}

// The byte jobs are tried like any other command: storing or loading the same byte again
// is harmless, and one late or lost answer must not fail the job.
JobEnd BootloaderCommands::StoreMonitored(std::uint32_t address, std::uint8_t value) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) {
            PauseAfterFailure();
        }
        if (SetAddress(address, 0) != 0) {
            return JobEnd::AddressRefused;
        }
        if (SendCmdU8(kCmdStore, value) == kAnswered) {
            return JobEnd::Succeeded;
        }
    }
    return JobEnd::ByteFailed;
}

JobEnd BootloaderCommands::LoadMonitored(std::uint32_t address, std::uint8_t& value) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) {
            PauseAfterFailure();
        }
        if (SetAddress(address, 0) != 0) {
            return JobEnd::AddressRefused;
        }
        if (SendCmd(kCmdMonitor) == kAnswered && SendCmd(kCmdLoad) == kAnswered) {
            value = RxData()[0];
            return JobEnd::Succeeded;
        }
    }
    return JobEnd::ByteFailed;
}

int BootloaderCommands::PacedWhenCommitting(std::uint32_t timeoutMs,
                                            const std::function<int()>& command) {
    return ProtocolOf(head_.Family).CommitsWrites
               ? port_.WithTimeout(static_cast<int>(timeoutMs), command)
               : command();
}

int BootloaderCommands::CommitWrites() {
    return port_.WithTimeout(kCommitTimeoutMs, [this] {
        return SendCmdU8(kCmdPrepare, kPrepareCommit) == kAnswered ? 0 : 1;
    });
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
                                   return port_.WithTimeout(kRateProofTimeoutMs,
                                                            [this] { return port_.Ping(); }) == 0;
                               },
                               [this] { PauseAfterFailure(); }};
    return ChangeLineSpeed(line, {.NewBaud = BaudOfSpeedCode(code),
                                  .OldBaud = oldBaud,
                                  .StartBaud = kOpenBaud,
                                  .ProveAcknowledged = code != kHighSpeedCode});
}

} // namespace tarnwick
