#pragma once

#include <filesystem>
#include <string>

namespace tarnwick {

// Where the program keeps its station markers, settings and records, and where it runs
// from. Each folder can be moved by an environment variable so that tests and stations
// can keep private copies. Texts are UTF-8 here; each platform converts at its own calls.

// The station folder that holds the marker files.
// TARNWICK_DRIVE_C, default /etc/tarnwick (Linux), C:\ (Windows).
std::filesystem::path StationFolder();

// The folder of the settings files and site tables. TARNWICK_CONFIG_DIR, default
// $XDG_CONFIG_HOME/tarnwick (~/.config/tarnwick) on Linux, %APPDATA%\Tarnwick on Windows.
std::filesystem::path ConfigFolder();

// The folder of per-unit records. TARNWICK_STATE_DIR, default $XDG_STATE_HOME/tarnwick
// (~/.local/state/tarnwick) on Linux, %LOCALAPPDATA%\Tarnwick on Windows.
std::filesystem::path StateFolder();

// Where an older installation kept the settings file (the Windows folder, which users
// cannot write today); empty where there was none.
std::filesystem::path OlderSettingsFolder();

// The settings file of the tool: "Tarnwick_v2.1.ini" in the config folder; while that has
// none and TARNWICK_CONFIG_DIR is unset, one an older installation left is read instead.
std::filesystem::path SettingsFilePath();
// The settings file of a self-contained updater or fuse tester, which never shares the
// tool's: "Tarnwick_v2.1_included.ini" in the config folder.
std::filesystem::path IncludedSettingsFilePath();

// The running executable with symbolic links resolved; empty when it cannot be read.
std::filesystem::path OwnExecutable();
// The folder the running executable lies in; empty when that cannot be read.
std::filesystem::path OwnFolder();

// The value of an environment variable, or an empty string when it is unset.
std::string EnvironmentText(const char* name);

} // namespace tarnwick
