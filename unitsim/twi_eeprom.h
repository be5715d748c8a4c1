#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick::unitsim {

// Data-memory addresses of an AVR two-wire interface and of the port whose pull-ups
// serve its pins.
struct TwiRegisters {
    std::uint16_t port = 0;
    std::uint16_t twbr = 0;
    std::uint16_t twdr = 0;
    std::uint16_t twcr = 0;
};

// The interface registers by processor code; none for processors without one.
std::optional<TwiRegisters> TwiRegistersOfProcessor(int processorCode);

// An AVR two-wire interface with a standard I2C EEPROM (device address 0xA0, two address
// bytes, 64-byte write pages) on its bus. It is driven by single-byte stores and loads
// of its registers, as a bootloader's store/load commands would drive the real one.
class TwiEeprom {
public:
    using Clock = std::chrono::steady_clock;

    TwiEeprom(TwiRegisters registers, std::vector<std::uint8_t>& memory,
              std::chrono::microseconds writeCycle, std::uint8_t pullupMask);

    bool Handles(std::uint32_t address) const;
    void Store(std::uint32_t address, std::uint8_t value, Clock::time_point now);
    std::uint8_t Load(std::uint32_t address) const;

    // Completed page writes since construction (each stop after data bytes).
    int PageWrites() const { return pageWrites_; }

private:
    enum class Phase { Idle, Started, Transmit, Receive, Absent };

    void Control(std::uint8_t value, Clock::time_point now);
    void TransferByte(bool acknowledge, Clock::time_point now);
    bool BusUsable(Clock::time_point now) const;

    TwiRegisters registers_;
    std::vector<std::uint8_t>& memory_;
    std::chrono::microseconds writeCycle_;
    std::uint8_t pullupMask_;

    std::uint8_t port_ = 0;
    std::uint8_t twbr_ = 0;
    std::uint8_t twdr_ = 0xFF;
    std::uint8_t twcr_ = 0;
    std::uint8_t twsr_ = 0xF8;

    Phase phase_ = Phase::Idle;
    int addressBytes_ = 0;
    std::uint32_t pointer_ = 0;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> pending_;
    Clock::time_point busyUntil_{};
    int pageWrites_ = 0;
};

} // namespace tarnwick::unitsim
