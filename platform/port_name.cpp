/*
 * Reads a COM number from a typed port name by dropping an optional prefix and parsing the digits
 * left, with 0 for every refusal.
 */
#include "platform/port_catalogue.h"

#include <cctype>
#include <charconv>
#include <system_error>

namespace tarnwick {

namespace {

// Only text is raised to capitals, so upper must hold capitals already; text may run on past it.
bool SameLetters(std::string_view text, std::string_view upper) {
    if (text.size() < upper.size()) {
        return false;
    }
    for (std::size_t i = 0; i < upper.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != upper[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

int PortNumberOfName(std::string_view name) {
    std::string_view digits = SameLetters(name, "COM") ? name.substr(3) : name;
    if (digits.empty() || digits.front() == '0' || digits.size() > 4) {
        return 0;
    }
    int value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Parsing stops at the first non-digit, so "7a" leaves end short and is refused.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return 0;
    }
    return value >= 1 && value <= kHighestPortNumber ? value : 0;
}

} // namespace tarnwick
