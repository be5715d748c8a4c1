#pragma once

#include <filesystem>
#include <string>

namespace tarnwick {

// Where the program keeps its station markers, settings, port map and records. Each
// folder can be moved by an environment variable so that tests and stations can keep
// private copies.

// The station folder that holds the marker files.
// TARNWICK_DRIVE_C, default /etc/tarnwick.
std::filesystem::path StationFolder();

// The folder of the settings files and site tables.
// TARNWICK_CONFIG_DIR, default $XDG_CONFIG_HOME/tarnwick (~/.config/tarnwick).
std::filesystem::path ConfigFolder();

// The port map: entries COM<n> are symbolic links to serial devices.
// TARNWICK_PORT_DIR, default <ConfigFolder>/ports.
std::filesystem::path PortMapFolder();

// The folder of per-unit records. $XDG_STATE_HOME/tarnwick (~/.local/state/tarnwick).
std::filesystem::path StateFolder();

// The running executable with symbolic links resolved; empty when it cannot be read.
std::filesystem::path OwnExecutable();

// The value of an environment variable, or an empty string when it is unset.
std::string EnvironmentText(const char* name);

} // namespace tarnwick
