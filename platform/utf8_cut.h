#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwick {

// The longest prefix of text of at most maxBytes bytes that does not end inside a UTF-8
// sequence. Where the design counts characters of narrow text we count bytes, and a cut
// never leaves half a character behind.
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes);

} // namespace tarnwick
