#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick::cli {

// A number from the command line: decimal, or hexadecimal with a 0x prefix.
std::optional<std::uint32_t> ParseNumber(std::string_view text);

// Adds an option that takes such a number.
CLI::Option* AddNumberOption(CLI::App& app, const std::string& name, std::uint32_t& value,
                             const std::string& description);

} // namespace tarnwick::cli
