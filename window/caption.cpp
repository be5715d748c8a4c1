#include "window/caption.h"

#include <array>
#include <cstdio>

namespace tarnwick::window {

std::string BuildMarkOfName(std::string_view fileName) {
    if (fileName.size() < 8 || fileName.at(7) != '_') {
        return {};
    }
    for (std::size_t i = 0; i < 6; ++i) {
        if (fileName.at(i) < '0' || fileName.at(i) > '9') {
            return {};
        }
    }
    return std::string(fileName.substr(0, 7));
}

std::string NormalCaption(const std::string& buildMark, bool skipVerify) {
    std::string caption = std::string("Tarnwick") + " " + "2.1" + " REV ";
    if (!buildMark.empty()) {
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
