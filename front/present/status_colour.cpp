#include "front/present/status_colour.h"

#include "front/session/end_texts.h"

#include <array>

namespace tarnwick {

std::optional<Rgb> EndTextColour(bool failed, std::string_view text) {
    if (failed) {
        return kRed;
    }
    if (text == TextNotLocked) {
        return kYellow;
    }
    constexpr std::array<std::string_view, 4> done = {TextUploadDone, TextDownloadDone,
                                                      TextEeUploadDone, TextEeDownloadDone};
    for (const std::string_view doneText : done) {
        if (text == doneText) {
            return kGreen;
        }
    }
    return std::nullopt;
}

} // namespace tarnwick
