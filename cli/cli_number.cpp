/*
 * Turns command line text into 32-bit numbers, accepting the whole text or nothing. The option's
 * callback passes its text through the parser and, when that fails, throws without touching the
 * caller's variable. That variable is held by reference, so it must outlive the parsing.
 */
#include "cli/cli_number.h"

#include <charconv>
#include <string>

namespace tarnwick::cli {

std::optional<std::uint32_t> ParseUnsignedNumber(std::string_view text) {
    int base = 10;
    // A bare "0x" stays decimal, where parsing stops at the x and is rejected below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value, base);
    // "12k" leaves text over, and 4294967296 reports an error.
    if (text.empty() || error != std::errc() || last != end) {
        return std::nullopt;
    }
    return value;
}

CLI::Option* AddNumberOption(CLI::App& app, const std::string& name, std::uint32_t& value,
                             const std::string& description) {
    return app
        .add_option_function<std::string>(
            name,
            [&value](const std::string& text) {
                const auto number = ParseUnsignedNumber(text);
                if (!number) {
                    throw CLI::ValidationError(text, "not a number (decimal or 0x hexadecimal) "
                                                     "from 0 to 0xFFFFFFFF");
                }
                value = *number;
            },
            description)
        ->type_name("N");
}

} // namespace tarnwick::cli
