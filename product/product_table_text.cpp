/*
 * Splits table text into trimmed fields and reads hardware keys from them, for parsers that report
 * errors by line. TableRows walks the text once and keeps the source line number with each row, so
 * that TableLineError can name the line as an editor counts it. The fields are views, so the text
 * must outlive the rows.
 */
#include "product/product_table_text.h"

namespace tarnwick {

namespace {

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::vector<TableRow> TableRows(std::string_view text) {
    std::vector<TableRow> rows;
    int lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a final newline the rest is dropped whole: npos + 1 would wrap to 0, remove
        // nothing and loop forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::string_view content = Trim(line);
        if (content.empty() || content.front() == '#') {
            continue;
        }
        TableRow row{lineNumber, {}};
        std::string_view rest = content;
        // Empty fields are kept, so "a||b" gives three fields and a trailing bar gives an empty
        // last one.
        for (;;) {
            const std::size_t bar = rest.find('|');
            row.Fields.push_back(Trim(rest.substr(0, bar)));
            if (bar == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(bar + 1);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::uint16_t> ParseHwKeyText(std::string_view text) {
    // At most four digits get through, so the value cannot exceed 0xFFFF and the final cast loses
    // nothing.
    if (text.size() < 3 || text.size() > 6 || text[0] != '0' ||
        (text[1] != 'x' && text[1] != 'X')) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text.substr(2)) {
        const int digit = HexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint16_t>(value);
}

std::string TableLineError(std::string_view source, int lineNumber, std::string_view problem) {
    std::string error(source);
    error += " line ";
    error += std::to_string(lineNumber);
    error += ": ";
    error += problem;
    return error;
}

} // namespace tarnwick
