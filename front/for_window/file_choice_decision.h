#pragma once

#include <filesystem>
#include <string>

namespace tarnwick {

struct DeviceHead;

// The question put to the operator before a chosen firmware file is accepted, or an
// empty text when the file is taken without one. With no identified unit (unitAnswers
// false, the head table not valid, or a firmware information block that is neither
// correct nor empty) only a bootloader image is questioned; otherwise the first of:
// bootloader image, another hardware key, another customer version, and an older
// version than the unit's correct firmware.
std::string FileChoiceQuestion(bool unitAnswers, const DeviceHead& head,
                               const std::filesystem::path& file, int appMode);

} // namespace tarnwick
