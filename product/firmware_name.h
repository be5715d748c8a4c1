#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "product/version_mark.h"

namespace tarnwick {

// Result bits of a firmware-name check; 0 = the file fits the unit.
inline constexpr int kNameOlderThanUnit = 1;
inline constexpr int kNameOtherCustomer = 2;
inline constexpr int kNameOtherHardware = 4;
inline constexpr int kNameBootloader = 8;

// Only this much of a file name takes part in the check.
inline constexpr std::size_t kFirmwareNameLimit = 8190;

// The customer version a file name carries in its "_x" before the last ".": 0 to 9 for a
// digit, 200 to 225 for a letter of either case, -1 for none.
int CustomerSuffix(std::string_view name);

// Whether a firmware name fits a pattern list and a customer version: 0 fits, 2 another
// customer version, 4 no pattern fits as a whole word, 8 a bootloader image. name is a
// bare file name or a full path ("/" separates folders); no pattern list gives 0.
int MatchFirmwareName(std::string_view name, std::optional<std::string_view> patterns,
                      int customer);

struct FirmwareNameCheck {
    int Bits = 0;
    std::string HardwareName; // looked up for hwKey
};

// The check of a firmware file against a unit: the name test of MatchFirmwareName with
// the key's patterns on the file's bare name (at most 8190 bytes), plus bit 1 when the
// unit's mark (none, or all 0xFF, to skip) is newer than the file's. No path: only the
// lookup is made. appMode is the process's AppMode, which decides whether the file's
// date may stand in for a missing mark.
FirmwareNameCheck CheckFirmwareName(std::uint16_t hwKey, int customer,
                                    const std::optional<VersionMark>& unitMark,
                                    const std::optional<std::filesystem::path>& path, int appMode);
// The same for a firmware already read: its path (or name) and the version mark it was
// given when read.
FirmwareNameCheck CheckFirmwareName(std::uint16_t hwKey, int customer,
                                    const std::optional<VersionMark>& unitMark,
                                    std::optional<std::string_view> path,
                                    const VersionMark& fileMark);

} // namespace tarnwick
