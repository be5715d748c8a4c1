#include "front/session/link_settings.h"
#include "platform/app_paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Values from 0 to 255 are taken, in decimal or with 0x, and section and key names match without
// regard to case. 256, -1 and plain words fall back to 0x4B, while 0 is a valid key and does not
// mean unset.
TEST(ScrambleKey, SettingWithItsDefault) {
    const std::pair<const char*, int> cases[] = {
        {"", 0x4B},
        {"[BOOTLOADER]\nScrambleKey=0x5A\n", 0x5A},
        {"[bootloader]\nscramblekey=90\n", 90},
        {"[BOOTLOADER]\nScrambleKey=0\n", 0},
        {"[BOOTLOADER]\nScrambleKey=255\n", 255},
        {"[BOOTLOADER]\nScrambleKey=256\n", 0x4B},
        {"[BOOTLOADER]\nScrambleKey=-1\n", 0x4B},
        {"[BOOTLOADER]\nScrambleKey=key\n", 0x4B},
        {"[OTHER]\nScrambleKey=1\n", 0x4B},
    };
    for (auto [text, key] : cases) {
        IniFile ini;
        ini.Parse(text);
        EXPECT_EQ(ScrambleKeyFromSettings(ini), key) << text;
    }
}

// The code has to be one of a set, not merely within a range: 4, 34 and 0x45 (69) are kept, but 5
// lies between them and gives 1.
TEST(SpeedCode, SettingWithItsDefault) {
    const std::pair<const char*, int> cases[] = {
        {"", 1},
        {"[BOOTLOADER]\nSpeedCode=4\n", 4},
        {"[bootloader]\nspeedcode=34\n", 34},
        {"[BOOTLOADER]\nSpeedCode=0x45\n", 69},
        {"[BOOTLOADER]\nSpeedCode=2\n", 2},
        {"[BOOTLOADER]\nSpeedCode=3\n", 3},
        {"[BOOTLOADER]\nSpeedCode=0\n", 1},
        {"[BOOTLOADER]\nSpeedCode=5\n", 1},
        {"[BOOTLOADER]\nSpeedCode=1000000\n", 1},
        {"[BOOTLOADER]\nSpeedCode=fast\n", 1},
        {"[OTHER]\nSpeedCode=4\n", 1},
    };
    for (auto [text, code] : cases) {
        IniFile ini;
        ini.Parse(text);
        EXPECT_EQ(SpeedCodeFromSettings(ini), code) << text;
    }
}

// An option given for one run (a rate of the table) wins over the setting; 0 keeps it.
TEST(SpeedCode, AnOptionForOneRunOverridesTheSetting) {
    struct Case {
        const char* settings;
        long long baud;
        int code;
    };
    const Case cases[] = {
        {"[BOOTLOADER]\nSpeedCode=4\n", 0, 4},
        {"[BOOTLOADER]\nSpeedCode=4\n", 115200, 1},
        {"", 500000, 3},
        {"", 0, 1},
        {"[BOOTLOADER]\nSpeedCode=34\n", 57600, 34},
    };
    for (const Case& c : cases) {
        IniFile ini;
        ini.Parse(c.settings);
        EXPECT_EQ(ChosenSpeedCode(ini, c.baud), c.code) << c.settings << " / " << c.baud;
    }
}

TEST(ScrambleKey, ReadFromTheSettingsFileInTheConfigFolder) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    fs::path folder = fs::temp_directory_path() / ("tarnwick-key-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    ::setenv("TARNWICK_CONFIG_DIR", folder.c_str(), 1);
    EXPECT_EQ(SettingsFilePath(), folder / "Tarnwick_v2.1.ini");
    EXPECT_EQ(ReadScrambleKey(), 0x4B);
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the next read. That read has to open the file anew to see 0x33.
    std::ofstream(folder / "Tarnwick_v2.1.ini") << "[BOOTLOADER]\nScrambleKey=0x33\n";
    EXPECT_EQ(ReadScrambleKey(), 0x33);
    ::unsetenv("TARNWICK_CONFIG_DIR");
    fs::remove_all(folder);
}

} // namespace
} // namespace tarnwick
