#pragma once

#include "product/ee_registers.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace tarnwick {

// Two-wire EEPROM device addresses and the interface's control words.
inline constexpr std::uint8_t kTwiDeviceWrite = 0xA0;
inline constexpr std::uint8_t kTwiDeviceRead = 0xA1;
inline constexpr std::uint8_t kTwiBitRate = 12;
inline constexpr std::uint8_t kTwiStart = 0xE4;
inline constexpr std::uint8_t kTwiSend = 0x84; // also: receive one byte without acknowledge
inline constexpr std::uint8_t kTwiReceiveAck = 0xC4;
inline constexpr std::uint8_t kTwiStop = 0xD4;
inline constexpr std::uint8_t kTwiStopWrite = 0x94;

// The processor's two-wire interface, driven register by register with single-byte stores
// and loads. After the first failed access nothing more is sent: a unit that has gone would
// otherwise cost a full set of timeouts for every register access of the range.
class TwoWireBus {
public:
    // The link's single-byte store and load commands (true done).
    struct Access {
        std::function<bool(std::uint8_t reg, std::uint8_t value)> Store;
        std::function<bool(std::uint8_t reg, std::uint8_t& value)> Load;
    };

    TwoWireBus(Access access, const EeRegisterRow& registers);

    void Store(std::uint8_t reg, std::uint8_t value);
    std::uint8_t LoadData();
    void Control(std::uint8_t value) { Store(registers_.Twcr, value); }
    void Data(std::uint8_t value) { Store(registers_.Twdr, value); }
    bool Failed() const { return failed_; }
    // Pull-ups on for the mode's pins and the bit rate set: the bus is ready.
    bool Open(int mode);
    // Start condition and the EEPROM's two address bytes.
    void Address(std::int32_t address);

private:
    Access access_;
    const EeRegisterRow& registers_;
    bool failed_ = false;
};

// The unit's two-wire bus made ready in mode; nothing when the processor's interface
// registers are unknown or the bus does not answer.
std::optional<TwoWireBus> OpenTwoWireBus(TwoWireBus::Access access, std::int32_t eeProcessorCode,
                                         std::int32_t mode);

} // namespace tarnwick
