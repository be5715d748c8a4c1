#pragma once

#include <span>

namespace tarnwick::window {

// A window or monitor rectangle: left and top inside, right and bottom just outside.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    bool operator==(const TRect&) const = default;
};

// Moves and clips a window rectangle onto the monitor it overlaps best: the one whose
// edges it overhangs least (the first of equal ones). A rectangle that fits a monitor
// is returned unchanged; with no monitors at all too.
TRect FitToMonitor(TRect rect, std::span<const TRect> monitors);

} // namespace tarnwick::window
