/*
 * Gives the refusal text for any boot flag other than kBootFlagStable, otherwise nullopt.
 */
#include "front/download_decision.h"

#include "link/firmware_info.h"

namespace tarnwick {

std::optional<std::string> DownloadRefusal(std::uint8_t bootFlag) {
    if (bootFlag != kBootFlagStable) {
        return "There is no valid HEX in unit";
    }
    return std::nullopt;
}

} // namespace tarnwick
