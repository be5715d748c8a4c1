#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "product/version_mark.h"

namespace tarnwick {

// The firmware information block the tool writes into the unit after every successful
// upload and reads back at every head read. AVR units keep it as these 48 plain bytes;
// dsPIC and SH-2 units keep it in the 44-byte program-word form below.
inline constexpr std::size_t kFirmwareInfoSize = 48;
using FirmwareInfo = std::array<std::uint8_t, kFirmwareInfoSize>;

inline constexpr std::size_t kFirmwareInfo44Size = 44;
using FirmwareInfo44 = std::array<std::uint8_t, kFirmwareInfo44Size>;

// Offsets within the 48-byte block.
inline constexpr std::size_t kInfoHeadTableCopy = 0;     // 6 bytes, AVR head table
inline constexpr std::size_t kInfoCalibrationCheck = 27; // complement of the calibration byte
inline constexpr std::size_t kInfoCustomerVersion = 28;  // AVR copy of the customer version
inline constexpr std::size_t kInfoCalibration = 29;
inline constexpr std::size_t kInfoVersionMark = 30;    // 4 bytes
inline constexpr std::size_t kInfoProgrammedTime = 34; // uint32 little-endian
inline constexpr std::size_t kInfoSerialNumber = 38;   // 8 bytes
inline constexpr std::size_t kInfoMarker = 46;
inline constexpr std::size_t kInfoBootFlag = 47;

// Boot flag values: the bootloader starts the firmware only on kBootFlagStable.
inline constexpr std::uint8_t kBootFlagStable = 0xA5;
inline constexpr std::uint8_t kBootFlagStay = 0xFF;

// FirmwareState values besides the defect bits.
inline constexpr int kFirmwareStateNotEvaluated = -1;
inline constexpr int kFirmwareStateCorrect = 0;
inline constexpr int kFirmwareStateEmpty = 255;

// Defect bits of EvaluateFirmwareInfo.
inline constexpr int kInfoDefectBootFlag = 0x01;
inline constexpr int kInfoDefectMarker = 0x02;
inline constexpr int kInfoDefectSerialNumber = 0x04;
inline constexpr int kInfoDefectProgrammedTime = 0x08;
inline constexpr int kInfoDefectVersionMark = 0x10;

// A block with every byte 0xFF: never written.
FirmwareInfo EmptyFirmwareInfo();

// The 48-byte block from the 44-byte form: offsets 0 to 29 stay 0xFF, and the start
// vector in groups 0 and 1 is not part of the block.
FirmwareInfo ToFirmwareInfo(const FirmwareInfo44& block44);

// The 44-byte form of a block, with bytes 0 to 7 zero: the finish step of an upload puts
// the first 8 bytes of the image there.
FirmwareInfo44 FromFirmwareInfo(const FirmwareInfo& info);

// The FirmwareState of a block: 255 when never written, otherwise the OR of the defect
// bits (0 = correct). Fields holding 0xFF count as unset and are not checked.
int EvaluateFirmwareInfo(const FirmwareInfo& info);

VersionMark FirmwareVersionMark(const FirmwareInfo& info);
std::uint32_t FirmwareProgrammedTime(const FirmwareInfo& info);
SerialNumber FirmwareSerialNumber(const FirmwareInfo& info);

void SetFirmwareVersionMark(FirmwareInfo& info, const VersionMark& mark);
void SetFirmwareProgrammedTime(FirmwareInfo& info, std::uint32_t time);
void SetFirmwareSerialNumber(FirmwareInfo& info, const SerialNumber& serial);

} // namespace tarnwick
