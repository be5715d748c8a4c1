#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwick {

// The longest prefix of text of at most maxBytes bytes that does not end inside a UTF-8
// sequence. Limits given in characters of narrow text count bytes here, and a cut never
// leaves half a character behind.
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes);

} // namespace tarnwick
