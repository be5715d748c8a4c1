#include "link/czutchan.h"

#include "link/bootloader_protocol.h"
#include "link/frame_codec.h"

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

void CZUTchan::PauseAfterFailure() const {
    if (StopRequested == 0 && !DeviceGone()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
    }
}

int CZUTchan::SendCmd(int code) {
    std::array<std::uint8_t, 1> data{0};
    return SendCommand(code, 1, data);
}

int CZUTchan::SendCmdU8(int code, std::uint32_t value) {
    auto data = LittleEndian(value);
    return SendCommand(code, 1, data);
}

int CZUTchan::SendCmdU16(int code, std::uint32_t value) {
    auto data = LittleEndian(value);
    return SendCommand(code, 2, data);
}

int CZUTchan::SendCmdU24(int code, std::uint32_t value) {
    auto data = LittleEndian(value);
    return SendCommand(code, 3, data);
}

int CZUTchan::SendCmdU32(int code, std::uint32_t value) {
    auto data = LittleEndian(value);
    return SendCommand(code, 4, data);
}

int CZUTchan::AddressWidth() const {
    return ProtocolOf(Head_.Family).AddressWidth(Head_.MemoryTop);
}

int CZUTchan::SetAddress(std::uint32_t address, int flags) {
    const int code = kCmdSetAddress | flags;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int result = 0;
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
        if (result == 0) {
            return 0;
        }
        PauseAfterFailure();
    }
    return 1;
}

int CZUTchan::ReadBlock(std::uint32_t address, int count) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) {
            PauseAfterFailure();
        }
        if (SetAddress(address, 0) != 0) {
            return 1;
        }
        if (SendCmdU8(kCmdReadFlash, static_cast<std::uint32_t>(count) & 0xFFU) == 0) {
            return 0;
        }
    }
    return 1;
}

int CZUTchan::ReadPageCrc(std::uint32_t address) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) {
            PauseAfterFailure();
        }
        if (SetAddress(address, 0) != 0) {
            return 1;
        }
        if (SendCmd(kCmdReadPageCrc) == 0) {
            return 0;
        }
    }
    return 1;
}

int CZUTchan::WritePage(std::uint32_t address, std::int64_t prevEnd,
                        std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, kMaxData> page{};
    const std::size_t count = std::min(data.size(), page.size());
    std::copy_n(data.begin(), count, page.begin());
    const int n = static_cast<int>(count);

    if (address == 0 && ProtocolOf(Head_.Family).WritesFirstPageApart) {
        // The first page holds the reset vector: the unit takes its tail into the page
        // buffer first and then programs the page with a command of its own.
        constexpr int kVector = kStartVectorBytes;
        std::array<std::uint8_t, kMaxData> tail{};
        const int tailCount = std::max(n - kVector, 0);
        std::copy_n(page.begin() + kVector, tailCount, tail.begin());
        if (SetAddress(0, 0) != 0 || SendCmd(kCmdFetchPage) != 0 || SetAddress(kVector, 0) != 0 ||
            SendCommand(kCmdLoadBuffer, tailCount, tail) != 0 || SetAddress(0, 0) != 0 ||
            SendCommand(kCmdWriteFirstPage, n, page) != 0) {
            return 1;
        }
        return 0;
    }

    if (static_cast<std::int64_t>(address) != prevEnd && SetAddress(address, 0) != 0) {
        return 1;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (SendCommand(kCmdWritePage, n, page) == 0) {
            return 0;
        }
        PauseAfterFailure();
        if (SetAddress(address, 0) != 0) {
            return 1;
        }
    }
    return 1;
}

int CZUTchan::WriteBlock(std::uint32_t address, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, kMaxData> block{};
    const std::size_t count = std::min(data.size(), block.size());
    std::copy_n(data.begin(), count, block.begin());
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // The fetch must read the block's own page even when an earlier 0x68 was carried
        // out and moved the unit's address on before its acknowledge was lost.
        if (SetAddress(address, 0) != 0) {
            return 1;
        }
        if (SendCmd(kCmdFetchPage) == 0) {
            if (SetAddress(address, 0) != 0) {
                return 1;
            }
            if (SendCommand(kCmdWritePage, static_cast<int>(count), block) == 0) {
                return 0;
            }
        }
        PauseAfterFailure();
    }
    return 1;
}

JobEnd CZUTchan::StoreByte(std::uint32_t address, std::uint8_t value) {
    if (SetAddress(address, 0) != 0) {
        return JobEnd::AddressRefused;
    }
    return SendCmdU8(kCmdStore, value) != 0 ? JobEnd::ByteFailed : JobEnd::Succeeded;
}

JobEnd CZUTchan::LoadByte(std::uint32_t address, std::uint8_t& value) {
    if (SetAddress(address, 0) != 0) {
        return JobEnd::AddressRefused;
    }
    if (SendCmd(kCmdLoad) != 0) {
        return JobEnd::ByteFailed;
    }
    value = RxData()[0];
    return JobEnd::Succeeded;
}

// The byte jobs are tried like any other command: storing or loading the same byte again
// is harmless, and one late or lost answer must not fail the job.
JobEnd CZUTchan::StoreMonitored() {
    const auto address = static_cast<std::uint32_t>(MemAddress.load());
    const std::uint32_t value = static_cast<std::uint32_t>(MemValue.load()) & 0xFFU;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) {
            PauseAfterFailure();
        }
        if (SetAddress(address, 0) != 0) {
            return JobEnd::AddressRefused;
        }
        if (SendCmdU8(kCmdStore, value) == 0) {
            return JobEnd::Succeeded;
        }
    }
    return JobEnd::ByteFailed;
}

JobEnd CZUTchan::LoadMonitored() {
    const auto address = static_cast<std::uint32_t>(MemAddress.load());
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) {
            PauseAfterFailure();
        }
        if (SetAddress(address, 0) != 0) {
            return JobEnd::AddressRefused;
        }
        if (SendCmd(kCmdMonitor) == 0 && SendCmd(kCmdLoad) == 0) {
            MemValue = RxData()[0];
            return JobEnd::Succeeded;
        }
    }
    return JobEnd::ByteFailed;
}

} // namespace tarnwick
