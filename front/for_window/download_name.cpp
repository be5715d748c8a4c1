#include "front/for_window/download_name.h"

#include <algorithm>
#include <utility>

namespace tarnwick {

std::string WithHexExtension(std::string path) {
    return WithExtensionIfNone(std::move(path), ".hex");
}

std::string WithExtensionIfNone(std::string path, std::string_view extension) {
    if (path.find('.') == std::string::npos) {
        path += extension;
    }
    return path;
}

std::string FileNamePart(std::string text) {
    std::replace(text.begin(), text.end(), '/', '_');
    // A NUL would end the name early at the system call.
    std::replace(text.begin(), text.end(), '\0', '_');
    return text;
}

std::string DownloadTargetPath(const std::string& chosen, const std::string& versionText,
                               const std::string& hardwareName) {
    const std::size_t slash = chosen.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : chosen.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
    const std::string prefix = folder + FileNamePart(versionText) + FileNamePart(hardwareName);
    if (chosen.starts_with(prefix)) {
        return folder + name;
    }
    return prefix + "_" + name;
}

} // namespace tarnwick
