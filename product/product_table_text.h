#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// One line of a product-range table file: its fields, split at "|" and trimmed.
struct TableRow {
    int LineNumber = 0;
    std::vector<std::string_view> Fields;
};

// The rows of a table text. Empty lines and lines whose first non-blank character is
// "#" are skipped; a line may end in LF or CR LF. The views point into text.
std::vector<TableRow> TableRows(std::string_view text);

// A hardware key written as 0x and one to four hexadecimal digits.
std::optional<std::uint16_t> ParseHwKeyText(std::string_view text);

// "<source> line <n>: <problem>", the form of every table error.
std::string TableLineError(std::string_view source, int lineNumber, std::string_view problem);

} // namespace tarnwick
