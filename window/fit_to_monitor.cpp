/*
 * Chooses the monitor a window sticks out of least, then shifts the window onto it and cuts off
 * what is still too large.
 */
#include "window/fit_to_monitor.h"

#include <algorithm>

namespace tarnwick::window {

namespace {

// Adds up how far the rectangle sticks out on each side, in long long so that extreme coordinates
// cannot overflow; 0 means it fits.
long long Overhang(const TRect& rect, const TRect& monitor) {
    long long sum = 0;
    if (rect.Left < monitor.Left) {
        sum += static_cast<long long>(monitor.Left) - rect.Left;
    }
    if (rect.Right > monitor.Right) {
        sum += static_cast<long long>(rect.Right) - monitor.Right;
    }
    if (rect.Top < monitor.Top) {
        sum += static_cast<long long>(monitor.Top) - rect.Top;
    }
    if (rect.Bottom > monitor.Bottom) {
        sum += static_cast<long long>(rect.Bottom) - monitor.Bottom;
    }
    return sum;
}

} // namespace

TRect FitToMonitor(TRect rect, std::span<const TRect> monitors) {
    // A monitor must stay below this limit to be chosen; if none does, the window stays where it
    // is.
    long long best = 1'000'000'000;
    const TRect* kept = nullptr;
    for (const TRect& monitor : monitors) {
        const long long overhang = Overhang(rect, monitor);
        if (overhang < best) {
            best = overhang;
            kept = &monitor;
        }
    }
    if (kept == nullptr || best == 0) {
        return rect;
    }
    const TRect& m = *kept;
    if (rect.Right > m.Right) {
        const int excess = rect.Right - m.Right;
        rect.Left -= excess;
        rect.Right -= excess;
    }
    if (rect.Bottom > m.Bottom) {
        const int excess = rect.Bottom - m.Bottom;
        rect.Top -= excess;
        rect.Bottom -= excess;
    }
    // Left and top come after right and bottom, so an oversized window keeps its top left corner
    // visible. On a monitor from 0 to 1000, 900..2100 becomes -200..1000, then 0..1200, and is cut
    // to 0..1000.
    if (rect.Left < m.Left) {
        const int shift = m.Left - rect.Left;
        rect.Left += shift;
        rect.Right += shift;
    }
    if (rect.Top < m.Top) {
        const int shift = m.Top - rect.Top;
        rect.Top += shift;
        rect.Bottom += shift;
    }
    rect.Right = std::min(rect.Right, m.Right);
    rect.Bottom = std::min(rect.Bottom, m.Bottom);
    return rect;
}

} // namespace tarnwick::window
