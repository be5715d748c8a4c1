/*
 * Refuses to read firmware back unless the boot flag equals kBootFlagStable; nullopt means
 * allowed.
 */
#include "front/decide/download_decision.h"

#include "product/firmware_info.h"

namespace tarnwick {

std::optional<std::string> DownloadRefusal(std::uint8_t bootFlag) {
    if (bootFlag != kBootFlagStable) {
        return "There is no valid HEX in unit";
    }
    return std::nullopt;
}

} // namespace tarnwick
