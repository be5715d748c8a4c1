#include "cli/number_argument.h"

#include "cli/unit_command.h"
#include "front/decide/parse_number.h"

namespace tarnwick::cli {

std::optional<int> NumberArgument(const std::string& what, const std::string& text) {
    const ParsedNumber parsed = ParseNumberDetailed(text);
    // Tested before the overflow, so each bad text gets one complaint.
    if (!parsed.AnyDigit) {
        Complain(what + " is not a number: '" + text + "'");
        return std::nullopt;
    }
    if (parsed.Overflow) {
        Complain(what + " is too large: '" + text + "'");
        return std::nullopt;
    }
    return parsed.Value;
}

} // namespace tarnwick::cli
