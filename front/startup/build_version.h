#pragma once

#include <string_view>

namespace tarnwick {

// Written by the build into the programs (library tarnwick_build_version): the project's
// version and the build mark the build gave the window's executable name.
std::string_view ProjectVersion();
std::string_view ConfiguredBuildMark();

} // namespace tarnwick
