#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick::cli {

// A size or address from the command line, strictly: decimal, or hexadecimal with a 0x prefix,
// 0 to 0xFFFFFFFF, nothing else in the text. (The operator's loose number syntax of the
// memory tools is front/decide/parse_number.h.)
std::optional<std::uint32_t> ParseUnsignedNumber(std::string_view text);

// Adds an option that takes such a number.
CLI::Option* AddNumberOption(CLI::App& app, const std::string& name, std::uint32_t& value,
                             const std::string& description);

} // namespace tarnwick::cli
