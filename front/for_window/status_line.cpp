#include "front/for_window/status_line.h"

#include "platform/utf8_cut.h"

namespace tarnwick {

namespace {

// Clearing on expiry outranks every text.
constexpr int ExpiryPriority = 100;

} // namespace

bool StatusLine::Show(const StatusShow& show) {
    if (show.Priority < Shown_.Priority) {
        return false;
    }
    Shown_ = show;
    Shown_.Text = std::string(CutUtf8(show.Text, TextLimit));
    return true;
}

bool StatusLine::Clear(int priority) {
    if (priority < Shown_.Priority) {
        return false;
    }
    Shown_ = StatusShow{};
    return true;
}

bool StatusLine::Expire() {
    if (Shown_.HoldTicks <= 0) {
        return false;
    }
    --Shown_.HoldTicks;
    return Shown_.HoldTicks == 0 && Clear(ExpiryPriority);
}

} // namespace tarnwick
