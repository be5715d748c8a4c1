#include "front/for_window/unit_count.h"

namespace tarnwick {

std::string UnitCountText(const UnitCount& count) {
    if (count.Programmed == 0 && count.Failed == 0) {
        return {};
    }
    return "programmed " + std::to_string(count.Programmed) + " / failed " +
           std::to_string(count.Failed);
}

} // namespace tarnwick
