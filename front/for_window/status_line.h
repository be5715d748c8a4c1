#pragma once

#include "front/present/colour.h"

#include <optional>
#include <string>

namespace tarnwick {

// One text for the window's status line: its colour (none: the neutral background), the
// ticks it stays before it is cleared (0: until replaced) and the priority it holds against
// texts of lower priority.
struct StatusShow {
    std::string Text;
    std::optional<Rgb> Colour;
    int HoldTicks = 0;
    int Priority = 0;
    bool operator==(const StatusShow&) const = default;
};

// The status line's state: a text replaces the shown one only at the same or a higher
// priority, and a held text is cleared when its ticks have run out.
class StatusLine {
public:
    // The line holds at most this many bytes, cut at a character boundary.
    static constexpr std::size_t TextLimit = 99;

    // False when a text of higher priority is shown.
    bool Show(const StatusShow& show);
    // Empties the line at priority or above; false when a text of higher priority is shown.
    bool Clear(int priority);
    // One tick of a held text's time; true when it ran out and the line was cleared.
    bool Expire();
    const StatusShow& Shown() const { return Shown_; }

private:
    StatusShow Shown_;
};

} // namespace tarnwick
