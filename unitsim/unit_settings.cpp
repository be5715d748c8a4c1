#include "unitsim/unit_settings.h"

#include "platform/app_paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

namespace tarnwick::unitsim {

namespace {

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::filesystem::path ToolSettingsFile() {
    return ConfigFolder() / "Tarnwick_v2.1.ini";
}

std::uint8_t ReadScrambleKey(const std::filesystem::path& iniFile, std::uint8_t fallback,
                             std::string& warning) {
    std::ifstream in(iniFile);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        const std::string text = Trimmed(line);
        if (text.empty() || text.front() == ';') {
            continue;
        }
        if (text.front() == '[') {
            inSection = Lower(text) == "[bootloader]";
            continue;
        }
        const auto equals = text.find('=');
        if (!inSection || equals == std::string::npos ||
            Lower(Trimmed(text.substr(0, equals))) != "scramblekey") {
            continue;
        }
        const std::string value = Trimmed(text.substr(equals + 1));
        char* end = nullptr;
        const long number = std::strtol(value.c_str(), &end, 0);
        if (value.empty() || end == nullptr || *end != '\0' || number < 0 || number > 255) {
            warning = "ScrambleKey \"" + value + "\" in " + iniFile.string() +
                      " is not a byte value; using the default";
            return fallback;
        }
        return static_cast<std::uint8_t>(number);
    }
    return fallback;
}

} // namespace tarnwick::unitsim
