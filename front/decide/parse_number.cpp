#include "front/decide/parse_number.h"

#include <cstdint>

namespace tarnwick {

namespace {

constexpr std::size_t ExaminedLength = 99;

int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return 99; // no digit in any base
}

} // namespace

ParsedNumber ParseNumberDetailed(std::string_view text) {
    ParsedNumber parsed;
    std::uint32_t base = 10;
    std::uint64_t exact = 0; // stops growing once it is too large; only flags overflow
    std::uint32_t wrapped = 0;
    for (char c : text.substr(0, ExaminedLength)) {
        if (c == 'x') {
            base = 16;
        } else if (c == 'b' && base == 10) {
            base = 2;
        }
        const auto digit = static_cast<std::uint32_t>(DigitValue(c));
        if (digit >= base) {
            continue;
        }
        parsed.AnyDigit = true;
        wrapped = wrapped * base + digit;
        if (!parsed.Overflow) {
            exact = exact * base + digit;
            parsed.Overflow = exact > INT32_MAX;
        }
    }
    // Two's complement conversion, defined since C++20: the bit pattern the tool kept.
    parsed.Value = static_cast<int>(wrapped);
    return parsed;
}

int ParseNumber(std::string_view text) {
    return ParseNumberDetailed(text).Value;
}

} // namespace tarnwick
