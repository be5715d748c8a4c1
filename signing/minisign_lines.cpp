#include "signing/minisign_lines.h"

#include <sodium.h>

namespace tarnwick {

std::vector<std::string_view> MinisignLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

std::optional<std::string_view> AfterPrefix(std::string_view line, std::string_view prefix) {
    if (!line.starts_with(prefix)) {
        return std::nullopt;
    }
    return line.substr(prefix.size());
}

bool DecodeBase64Line(std::string_view line, std::span<std::uint8_t> out) {
    std::size_t decoded = 0;
    const char* end = nullptr;
    // With b64_end given, libsodium stops at the first character that is not base64 instead
    // of failing: the check that it reached the line's end makes such a line malformed.
    if (sodium_base642bin(out.data(), out.size(), line.data(), line.size(), nullptr, &decoded, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return false;
    }
    return end == line.data() + line.size() && decoded == out.size();
}

} // namespace tarnwick
