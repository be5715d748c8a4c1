/*
 * Searches the bootloader's speed code table by rate and words the texts about rates that users
 * see.
 */
#include "link/speed_setting.h"

#include "link/bootloader_protocol.h"

#include <algorithm>
#include <vector>

namespace tarnwick {

std::optional<std::uint8_t> SpeedCodeOfBaud(long long baud) {
    for (const SpeedCode& entry : kSpeedCodes) {
        if (entry.Baud == baud) {
            return entry.Code;
        }
    }
    return std::nullopt;
}

std::string SpeedRatesText() {
    std::vector<int> rates;
    rates.reserve(kSpeedCodes.size());
    for (const SpeedCode& entry : kSpeedCodes) {
        rates.push_back(entry.Baud);
    }
    // The table's order is not relied on. The rates are sorted as numbers before they become text,
    // since as texts 1000000 would come before 250000.
    std::sort(rates.begin(), rates.end());
    std::string text;
    for (const int rate : rates) {
        text += (text.empty() ? "" : ", ") + std::to_string(rate);
    }
    return text;
}

std::string RateRefusedText(int baud) {
    return "Speed change - the port can't run " + std::to_string(baud) +
           " baud, choose a lower speed";
}

std::string RateSilentText(int baud) {
    return "Speed change - no answer at " + std::to_string(baud) + " baud, choose a lower speed";
}

} // namespace tarnwick
