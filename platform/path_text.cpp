#include "platform/path_text.h"

#include <string>

namespace tarnwick {

std::filesystem::path PathOfUtf8(std::string_view text) {
    return {std::u8string(text.begin(), text.end())};
}

} // namespace tarnwick
