/*
 * Builds the window caption from fixed text, the build mark and the verify setting.
 */
#include "window/caption.h"

#include <array>
#include <cstdio>

namespace tarnwick::window {

std::string NormalCaption(const std::string& buildMark, bool skipVerify) {
    std::string caption = std::string("Tarnwick") + " " + "2.1" + " REV ";
    if (!buildMark.empty()) {
        // Fourteen characters are fixed, so a mark of up to 49 fits; snprintf cuts a longer one.
        std::array<char, 64> suffix{};
        (void)std::snprintf(suffix.data(), suffix.size(), "      /build:%s/", buildMark.c_str());
        caption += suffix.data();
    }
    if (skipVerify) {
        caption += " <non verify>";
    }
    return caption;
}

} // namespace tarnwick::window
