/*
 * Keeps one text behind a mutex; Get returns a copy made while the lock is held.
 */
#include "link/shared_text.h"

#include "platform/utf8_cut.h"

namespace tarnwick {

void SharedText::Set(std::string_view text) {
    std::lock_guard guard(lock_);
    text_.assign(CutUtf8(text, kMaxBytes));
}

std::string SharedText::Get() const {
    std::lock_guard guard(lock_);
    return text_;
}

} // namespace tarnwick
