#include "platform/utf8_cut.h"

namespace tarnwick {

namespace {

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

} // namespace

std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    std::size_t cut = maxBytes;
    // Step back over continuation bytes so the character that straddles the cut goes whole.
    while (cut > 0 && IsContinuationByte(text[cut])) {
        --cut;
    }
    return text.substr(0, cut);
}

} // namespace tarnwick
