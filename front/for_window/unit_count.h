#pragma once

#include <string>

namespace tarnwick {

// Units whose upload ended in this run of the window, for the station operator's count
// beside the status line.
struct UnitCount {
    int Programmed = 0;
    int Failed = 0;
};

// "programmed N / failed M"; empty until the first upload of the run has ended.
std::string UnitCountText(const UnitCount& count);

} // namespace tarnwick
