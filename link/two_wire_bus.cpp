#include "link/two_wire_bus.h"

#include "link/ee_info.h"

namespace tarnwick {

TwoWireBus::TwoWireBus(Access access, const EeRegisterRow& registers)
    : access_(std::move(access)), registers_(registers) {}

void TwoWireBus::Store(std::uint8_t reg, std::uint8_t value) {
    if (!failed_ && !access_.Store(reg, value)) {
        failed_ = true;
    }
}

std::uint8_t TwoWireBus::LoadData() {
    std::uint8_t value = 0xFF;
    if (!failed_ && !access_.Load(registers_.Twdr, value)) {
        failed_ = true;
    }
    return value;
}

bool TwoWireBus::Open(int mode) {
    Store(registers_.Port, mode == EeModeTwoWireLow ? 0x03 : 0x30);
    Store(registers_.Twbr, kTwiBitRate);
    return !failed_;
}

void TwoWireBus::Address(std::int32_t address) {
    Control(kTwiStart);
    Data(kTwiDeviceWrite);
    Control(kTwiSend);
    // High byte first: 0x1234 goes out as 0x12, then 0x34.
    Data(static_cast<std::uint8_t>((address >> 8) & 0xFF));
    Control(kTwiSend);
    Data(static_cast<std::uint8_t>(address & 0xFF));
    Control(kTwiSend);
}

std::optional<TwoWireBus> OpenTwoWireBus(TwoWireBus::Access access, std::int32_t eeProcessorCode,
                                         std::int32_t mode) {
    const EeRegisterRow* registers = FindEeRegisters(eeProcessorCode);
    if (registers == nullptr) {
        return std::nullopt;
    }
    std::optional<TwoWireBus> bus(std::in_place, std::move(access), *registers);
    if (!bus->Open(mode)) {
        return std::nullopt;
    }
    return bus;
}

} // namespace tarnwick
