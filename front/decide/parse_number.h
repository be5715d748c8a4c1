#pragma once

#include <string_view>

namespace tarnwick {

// What ParseNumber saw besides the value, so that a terminal front end can refuse
// texts that hold no number at all or a number that does not fit, while the window
// keeps the loose reading its operators are used to.
struct ParsedNumber {
    int Value = 0;
    bool AnyDigit = false; // at least one character was taken as a digit
    bool Overflow = false; // the number is above INT32_MAX; Value holds its low 32 bits
};

// The operator's loose number syntax of the memory and EEPROM tools: decimal by
// default; an 'x' anywhere switches to hexadecimal, a 'b' while still decimal to
// binary; characters that are no digit of the current base are skipped. Only the
// first 99 bytes are examined. "0x3FFF" gives 16383, "0b101" 5, "12 34" 1234,
// "0x1b" 27, "-5" 5; a text without digits gives 0.
ParsedNumber ParseNumberDetailed(std::string_view text);

// The value alone, as the window uses it. A number beyond 32 bits keeps its low
// 32 bits, read as a signed int, as the operator's numbers have always been read.
int ParseNumber(std::string_view text);

} // namespace tarnwick
