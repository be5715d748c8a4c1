#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarnwick {

// The lines of a minisign key or signature file: split at "\n", a "\r" before it dropped.
// Blank lines at the end are dropped too; a file of more lines than expected is malformed.
std::vector<std::string_view> MinisignLines(std::string_view text);

// The text after prefix when line starts with it.
std::optional<std::string_view> AfterPrefix(std::string_view line, std::string_view prefix);

// Decodes one line of standard base64 (with padding) into out; false unless the whole line
// is base64 and decodes to exactly out.size() bytes.
bool DecodeBase64Line(std::string_view line, std::span<std::uint8_t> out);

inline constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment: ";
inline constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

} // namespace tarnwick
