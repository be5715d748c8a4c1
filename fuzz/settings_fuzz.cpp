// The settings reader on any file: the values the program reads from it, and its text
// written back. What one save writes, a load and save writes again byte for byte, so no
// line (a comment's CRs included) changes from save to save.
#include "front/session/link_settings.h"
#include "platform/ini_file.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    IniFile ini;
    ini.Parse(text);
    for (const char* key : {"Left", "Top", "ComPort", "Auto", "AutoDisconnect", "AutoUpload"}) {
        (void)ini.ReadInteger(kSettingsSection, key, 0);
    }
    (void)ini.ReadString(kSettingsSection, "Dir", "");
    (void)ScrambleKeyFromSettings(ini);
    ini.WriteInteger(kSettingsSection, "ComPort", 7);
    ini.WriteString(kSettingsSection, "Dir", "/firmware/a.hex");

    const std::string saved = ini.Text();
    IniFile again;
    again.Parse(saved);
    if (again.Text() != saved || again.ReadInteger(kSettingsSection, "ComPort", 0) != 7 ||
        again.ReadString(kSettingsSection, "Dir", "") != "/firmware/a.hex") {
        std::abort();
    }
    return 0;
}
