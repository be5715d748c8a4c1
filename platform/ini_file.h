#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The section that holds every setting of the tool.
inline constexpr std::string_view kSettingsSection = "BOOTLOADER";

// A small INI file: "[section]" headers and "key=value" lines. Section and key names
// match without regard to case, as on the platform the format comes from. Comments,
// blank lines and keys this program does not know survive a load and save unchanged.
class IniFile {
public:
    // Reads path; a missing or unreadable file gives an empty file and false.
    bool Load(const std::filesystem::path& path);
    // Writes path (creating its folder) through a temporary file and a rename, so a
    // crash never leaves half a settings file. False when it could not be written.
    bool Save(const std::filesystem::path& path) const;

    void Parse(std::string_view text);
    std::string Text() const;

    bool HasKey(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view fallback) const;
    // Decimal, or hexadecimal with "0x" or "$"; anything else gives fallback.
    int ReadInteger(std::string_view section, std::string_view key, int fallback) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

private:
    struct Line {
        std::string Key; // empty for comments and blank lines
        std::string Value;
        std::string Raw;
    };
    struct Section {
        std::string Name;
        std::vector<Line> Lines;
    };

    const Line* Find(std::string_view section, std::string_view key) const;

    std::vector<Section> sections_;
};

// Parses an integer the way the settings file writes them: decimal, "0x" or "$" hex.
bool ParseSettingInteger(std::string_view text, int& value);

// A setting that holds one byte, 0 to 255 written as ParseSettingInteger reads it (the
// scramble key): whether the key is there, its value when it is a byte, and its text.
struct ByteSetting {
    bool Present = false;
    std::optional<std::uint8_t> Value;
    std::string Text;
};
ByteSetting ReadByteSetting(const IniFile& settings, std::string_view section,
                            std::string_view key);

} // namespace tarnwick
