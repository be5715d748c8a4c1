/*
 * Converts the firmware information block between its 48-byte and 44-byte forms, checks its fields
 * and reads or writes them at fixed offsets. Both conversions walk the same groups with the same
 * offset formula, so the fields from the version mark to the boot flag survive a round trip, while
 * the bytes before them do not. The evaluation reads its fields through the same getters that
 * callers use.
 */
#include "product/firmware_info.h"

#include <algorithm>

namespace tarnwick {

namespace {

// Groups 2 to 10 of the 44-byte form carry two bytes each, taken in order from offset
// 30 of the block; each group is one program word: the two bytes, then 0xFF and 0x00.
constexpr std::size_t kFirstDataGroup = 2;
constexpr std::size_t kGroupCount = 11;
constexpr std::size_t kGroupSize = 4;
constexpr std::size_t kVectorBytes = 8;

// Group 2 maps to offset 30, the first byte of the version mark, and group 10 to 30 + 8 * 2 = 46,
// the marker with the boot flag behind it.
constexpr std::size_t InfoOffsetOfGroup(std::size_t group) {
    return kInfoVersionMark + (group - kFirstDataGroup) * 2;
}

// Ties the group layout to both block sizes: the last group must end exactly at byte 48, and 11
// groups of 4 bytes must fill the 44-byte form. A changed offset or size stops the build here.
static_assert(InfoOffsetOfGroup(kGroupCount - 1) + 2 == kFirmwareInfoSize);
static_assert(kGroupCount * kGroupSize == kFirmwareInfo44Size);

constexpr std::uint8_t kUnset = 0xFF;

bool Set(std::uint8_t value) {
    return value != kUnset;
}

// Both limits are allowed values, and 0xFF passes whatever the limits are.
bool OutOfRange(std::uint8_t value, int low, int high) {
    return Set(value) && (value < low || value > high);
}

} // namespace

FirmwareInfo EmptyFirmwareInfo() {
    FirmwareInfo info{};
    info.fill(kUnset);
    return info;
}

// Only the first two bytes of a group are taken: bytes 8 and 9 go to offsets 30 and 31, while the
// filler bytes 10 and 11 are not looked at.
FirmwareInfo ToFirmwareInfo(const FirmwareInfo44& block44) {
    FirmwareInfo info = EmptyFirmwareInfo();
    for (std::size_t group = kFirstDataGroup; group < kGroupCount; ++group) {
        const std::size_t offset = InfoOffsetOfGroup(group);
        info.at(offset) = block44.at(group * kGroupSize);
        info.at(offset + 1) = block44.at(group * kGroupSize + 1);
    }
    return info;
}

// Bytes 0 to 29 of the block have no place in this form and are lost, the calibration and customer
// version bytes among them.
FirmwareInfo44 FromFirmwareInfo(const FirmwareInfo& info) {
    FirmwareInfo44 block44{};
    std::fill_n(block44.begin(), kVectorBytes, std::uint8_t{0});
    for (std::size_t group = kFirstDataGroup; group < kGroupCount; ++group) {
        const std::size_t offset = InfoOffsetOfGroup(group);
        block44.at(group * kGroupSize) = info.at(offset);
        block44.at(group * kGroupSize + 1) = info.at(offset + 1);
        block44.at(group * kGroupSize + 2) = 0xFF;
        block44.at(group * kGroupSize + 3) = 0x00;
    }
    return block44;
}

int EvaluateFirmwareInfo(const FirmwareInfo& info) {
    // This has to come first: the boot flag and marker tests accept 0xFF and the range tests skip
    // it, so they would not report a block that was never written. The defect bits add up to 31 at
    // most and cannot be mistaken for 255.
    if (std::all_of(info.begin(), info.end(), [](std::uint8_t b) { return b == kUnset; })) {
        return kFirmwareStateEmpty;
    }
    int state = 0;

    const std::uint8_t bootFlag = info.at(kInfoBootFlag);
    if (bootFlag != kBootFlagStay && bootFlag != kBootFlagStable) {
        state |= kInfoDefectBootFlag;
    }

    const std::uint8_t marker = info.at(kInfoMarker);
    if (marker != 0xFF && marker != 0x00 && marker != 0x01) {
        state |= kInfoDefectMarker;
    }

    const SerialNumber serial = FirmwareSerialNumber(info);
    if (OutOfRange(serial.at(kSerialYear), 10, 100) || OutOfRange(serial.at(kSerialMonth), 1, 12) ||
        OutOfRange(serial.at(kSerialDay), 1, 31) || OutOfRange(serial.at(kSerialHour), 0, 23) ||
        OutOfRange(serial.at(kSerialMinute), 0, 59) ||
        OutOfRange(serial.at(kSerialSecond), 0, 59)) {
        state |= kInfoDefectSerialNumber;
    }

    const std::uint32_t time = FirmwareProgrammedTime(info);
    if (time != kNeverProgrammed && time < 1000000000U) {
        state |= kInfoDefectProgrammedTime;
    }

    // A letter that is set must have bit 0x40: 'A' (0x41) passes, the digit '1' (0x31) is a
    // defect.
    const VersionMark mark = FirmwareVersionMark(info);
    const std::uint8_t letter = mark.at(kMarkLetter);
    if (OutOfRange(mark.at(kMarkYear), 6, 100) || OutOfRange(mark.at(kMarkMonth), 1, 12) ||
        OutOfRange(mark.at(kMarkDay), 1, 31) || (Set(letter) && (letter & 0x40) == 0)) {
        state |= kInfoDefectVersionMark;
    }
    return state;
}

VersionMark FirmwareVersionMark(const FirmwareInfo& info) {
    VersionMark mark{};
    std::copy_n(info.begin() + kInfoVersionMark, mark.size(), mark.begin());
    return mark;
}

std::uint32_t FirmwareProgrammedTime(const FirmwareInfo& info) {
    std::uint32_t time = 0;
    // Runs from the highest byte down, since the lowest address holds the least significant byte:
    // 78 56 34 12 gives 0x12345678. Testing before the decrement ends the loop after index 0
    // without the unsigned index wrapping into the body.
    for (std::size_t i = 4; i-- > 0;) {
        time = (time << 8U) | info.at(kInfoProgrammedTime + i);
    }
    return time;
}

SerialNumber FirmwareSerialNumber(const FirmwareInfo& info) {
    SerialNumber serial{};
    std::copy_n(info.begin() + kInfoSerialNumber, serial.size(), serial.begin());
    return serial;
}

void SetFirmwareVersionMark(FirmwareInfo& info, const VersionMark& mark) {
    std::copy(mark.begin(), mark.end(), info.begin() + kInfoVersionMark);
}

// Must keep the byte order FirmwareProgrammedTime reads: byte i receives bits 8 * i and up.
void SetFirmwareProgrammedTime(FirmwareInfo& info, std::uint32_t time) {
    for (std::size_t i = 0; i < 4; ++i) {
        info.at(kInfoProgrammedTime + i) = static_cast<std::uint8_t>(time >> (8U * i));
    }
}

void SetFirmwareSerialNumber(FirmwareInfo& info, const SerialNumber& serial) {
    std::copy(serial.begin(), serial.end(), info.begin() + kInfoSerialNumber);
}

} // namespace tarnwick
