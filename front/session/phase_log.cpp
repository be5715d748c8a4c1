#include "front/session/phase_log.h"

#include <utility>

namespace tarnwick {

void PhaseLog::Push(const char* text) {
    const std::lock_guard guard(lock_);
    if (texts_.size() < kLimit) {
        texts_.emplace_back(text);
    }
}

std::vector<std::string> PhaseLog::Take() {
    const std::lock_guard guard(lock_);
    return std::exchange(texts_, {});
}

std::function<void(const char*)> PhaseLog::Sink() {
    return [this](const char* text) { Push(text); };
}

} // namespace tarnwick
