#include "link/shared_text.h"

namespace tarnwick {

namespace {

std::string_view CutText(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    std::size_t end = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the cut sequence.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) {
        --end;
    }
    return text.substr(0, end);
}

} // namespace

void SharedText::Set(std::string_view text) {
    std::lock_guard guard(lock_);
    text_.assign(CutText(text, kMaxBytes));
}

std::string SharedText::Get() const {
    std::lock_guard guard(lock_);
    return text_;
}

} // namespace tarnwick
