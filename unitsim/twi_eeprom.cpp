/*
 * Models an AVR two-wire interface with an I2C EEPROM behind it. A store to the control register
 * runs the requested bus step within the same call, so status and data are ready for the next
 * load. A start, the device address, data bytes and a stop move the phase along, and written bytes
 * wait in a list until the stop puts them into memory. The memory belongs to the caller, and the
 * time is passed in.
 */
#include "unitsim/twi_eeprom.h"

namespace tarnwick::unitsim {

namespace {

constexpr std::uint8_t kTwint = 0x80;
constexpr std::uint8_t kTwea = 0x40;
constexpr std::uint8_t kTwsta = 0x20;
constexpr std::uint8_t kTwsto = 0x10;
constexpr std::uint8_t kTwen = 0x04;
constexpr std::uint8_t kDeviceAddress = 0xA0;
// Must stay a power of two, since the page roll-over masks with this value less one.
constexpr std::uint32_t kWritePage = 64;

} // namespace

std::optional<TwiRegisters> TwiRegistersOfProcessor(int processorCode) {
    switch (processorCode) {
    case 4:
    case 5:
        return TwiRegisters{0x35, 0x20, 0x23, 0x56};
    case 6:
    case 7:
    case 134:
    case 135:
        return TwiRegisters{0x35, 0x70, 0x73, 0x74};
    case 21:
    case 39:
        return TwiRegisters{0x28, 0xB8, 0xBB, 0xBC};
    case 22:
    case 23:
        return TwiRegisters{0x2B, 0xB8, 0xBB, 0xBC};
    default:
        // Without registers the engine creates no EEPROM model.
        return std::nullopt;
    }
}

TwiEeprom::TwiEeprom(TwiRegisters registers, std::vector<std::uint8_t>& memory,
                     std::chrono::microseconds writeCycle, std::uint8_t pullupMask)
    : registers_(registers), memory_(memory), writeCycle_(writeCycle), pullupMask_(pullupMask) {}

bool TwiEeprom::Handles(std::uint32_t address) const {
    // The status register sits right above the bit-rate register on every AVR.
    return address == registers_.port || address == registers_.twbr ||
           address == registers_.twbr + 1U || address == registers_.twdr ||
           address == registers_.twcr;
}

// Any address left over gives the control register, so callers ask Handles first.
std::uint8_t TwiEeprom::Load(std::uint32_t address) const {
    if (address == registers_.port) {
        return port_;
    }
    if (address == registers_.twbr) {
        return twbr_;
    }
    if (address == registers_.twbr + 1U) {
        return twsr_;
    }
    if (address == registers_.twdr) {
        return twdr_;
    }
    return twcr_;
}

void TwiEeprom::Store(std::uint32_t address, std::uint8_t value, Clock::time_point now) {
    if (address == registers_.port) {
        port_ = value;
    } else if (address == registers_.twbr) {
        twbr_ = value;
    } else if (address == registers_.twdr) {
        twdr_ = value;
    } else if (address == registers_.twcr) {
        Control(value, now);
    }
}

bool TwiEeprom::BusUsable(Clock::time_point now) const {
    // Without pull-ups the lines float and no device answers; during its write cycle the
    // EEPROM does not acknowledge its address.
    return (port_ & pullupMask_) == pullupMask_ && now >= busyUntil_ && !memory_.empty();
}

void TwiEeprom::Control(std::uint8_t value, Clock::time_point now) {
    if ((value & kTwen) == 0) {
        phase_ = Phase::Idle;
        pending_.clear();
        twcr_ = value;
        return;
    }
    // Writing the flag bit as one starts a bus step; without it the value is only kept.
    if ((value & kTwint) == 0) {
        twcr_ = value;
        return;
    }
    // Any phase but Idle, a refused address included, makes this a repeated start.
    if ((value & kTwsta) != 0) {
        // A start that interrupts a write transaction discards its data, as the EEPROM
        // only programs on a stop.
        twsr_ = phase_ == Phase::Idle ? 0x08 : 0x10;
        pending_.clear();
        phase_ = Phase::Started;
    } else if ((value & kTwsto) != 0) {
        if (phase_ == Phase::Transmit && !pending_.empty()) {
            for (const auto& [address, byte] : pending_) {
                // Bytes are applied in order of arrival, so of 65 bytes sent from a page start the
                // last replaces the first.
                memory_[address % memory_.size()] = byte;
            }
            pending_.clear();
            busyUntil_ = now + writeCycle_;
            ++pageWrites_;
        }
        phase_ = Phase::Idle;
        twsr_ = 0xF8;
    } else {
        TransferByte((value & kTwea) != 0, now);
    }
    // The step is already done, so the flag reads as set and the start and stop bits as clear: a
    // store of 0xA4 reads back as 0x84.
    twcr_ = static_cast<std::uint8_t>((value & ~(kTwsta | kTwsto)) | kTwint);
}

void TwiEeprom::TransferByte(bool acknowledge, Clock::time_point now) {
    switch (phase_) {
    case Phase::Idle:
        break;
    case Phase::Started: {
        const bool read = (twdr_ & 1U) != 0;
        // The low bit is the direction: 0xA0 writes, 0xA1 reads. The pointer is left alone, so a
        // read after a repeated start begins at the address just sent.
        if ((twdr_ & 0xFEU) == kDeviceAddress && BusUsable(now)) {
            phase_ = read ? Phase::Receive : Phase::Transmit;
            addressBytes_ = 0;
            twsr_ = read ? 0x40 : 0x18;
        } else {
            phase_ = Phase::Absent;
            twsr_ = read ? 0x48 : 0x20;
        }
        break;
    }
    case Phase::Transmit:
        // The high address byte comes first: 0x01 and then 0x40 give 0x0140.
        if (addressBytes_ == 0) {
            pointer_ = static_cast<std::uint32_t>(twdr_) << 8;
            addressBytes_ = 1;
        } else if (addressBytes_ == 1) {
            pointer_ = (pointer_ | twdr_) % static_cast<std::uint32_t>(memory_.size());
            addressBytes_ = 2;
        } else {
            // After a byte at 0x7F the next one goes to 0x40, not 0x80.
            pending_.emplace_back(pointer_, twdr_);
            // Within a write page the address rolls over at the page end.
            pointer_ = (pointer_ & ~(kWritePage - 1)) | ((pointer_ + 1) & (kWritePage - 1));
        }
        twsr_ = 0x28;
        break;
    case Phase::Receive:
        // Reads ignore write pages and wrap only at the end of the memory.
        twdr_ = memory_[pointer_ % memory_.size()];
        pointer_ = (pointer_ + 1) % static_cast<std::uint32_t>(memory_.size());
        twsr_ = acknowledge ? 0x50 : 0x58;
        break;
    case Phase::Absent:
        twdr_ = 0xFF;
        break;
    }
}

} // namespace tarnwick::unitsim
