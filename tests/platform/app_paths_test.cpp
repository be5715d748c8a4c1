#include "platform/app_paths.h"
#include "platform/linux/port_map.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct EnvCase {
    const char* variable;
    const char* value;
    // Called only after the variable is set, so each case reads the changed environment.
    std::filesystem::path (*folder)();
    const char* expected;
};

TEST(AppPaths, EnvironmentMovesEachFolder) {
    const EnvCase cases[] = {
        {"TARNWICK_DRIVE_C", "/tmp/station", tarnwick::StationFolder, "/tmp/station"},
        {"TARNWICK_CONFIG_DIR", "/tmp/cfg", tarnwick::ConfigFolder, "/tmp/cfg"},
        {"TARNWICK_CONFIG_DIR", "/tmp/cfg", tarnwick::SettingsFilePath,
         "/tmp/cfg/Tarnwick_v2.1.ini"},
        {"TARNWICK_CONFIG_DIR", "/tmp/cfg", tarnwick::IncludedSettingsFilePath,
         "/tmp/cfg/Tarnwick_v2.1_included.ini"},
        {"TARNWICK_PORT_DIR", "/tmp/ports", tarnwick::PortMapFolder, "/tmp/ports"},
        {"TARNWICK_STATE_DIR", "/tmp/records", tarnwick::StateFolder, "/tmp/records"},
    };
    for (const auto& c : cases) {
        ::setenv(c.variable, c.value, 1);
        EXPECT_EQ(c.folder(), std::filesystem::path(c.expected)) << c.variable;
        ::unsetenv(c.variable);
    }
}

TEST(AppPaths, DefaultsFollowXdgAndStationFolder) {
    ::unsetenv("TARNWICK_DRIVE_C");
    ::unsetenv("TARNWICK_CONFIG_DIR");
    ::unsetenv("TARNWICK_PORT_DIR");
    ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
    ::setenv("XDG_STATE_HOME", "/x/state", 1);
    // The station folder has a fixed default and ignores the XDG variables.
    EXPECT_EQ(tarnwick::StationFolder(), std::filesystem::path("/etc/tarnwick"));
    EXPECT_EQ(tarnwick::ConfigFolder(), std::filesystem::path("/x/config/tarnwick"));
    EXPECT_EQ(tarnwick::PortMapFolder(), std::filesystem::path("/x/config/tarnwick/ports"));
    EXPECT_EQ(tarnwick::StateFolder(), std::filesystem::path("/x/state/tarnwick"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1); // XDG says relative values are ignored
    ::setenv("HOME", "/home/tech", 1);
    // The changed result within one process shows that the folder is worked out at each call.
    EXPECT_EQ(tarnwick::ConfigFolder(), std::filesystem::path("/home/tech/.config/tarnwick"));
}

TEST(AppPaths, OwnExecutableIsThisTestProgram) {
    auto own = tarnwick::OwnExecutable();
    ASSERT_FALSE(own.empty());
    EXPECT_NE(own.filename().string().find("platform"), std::string::npos);
    EXPECT_EQ(tarnwick::OwnFolder(), own.parent_path());
    EXPECT_TRUE(std::filesystem::is_regular_file(tarnwick::OwnFolder() / own.filename()));
}

} // namespace
