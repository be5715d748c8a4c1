#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick {

// The line every program prints for --version: "tarnwick-cli 0.1 (build 261215a)", or
// "(no build mark)" in place of the build for an executable that carries none.
std::string VersionText(std::string_view program, std::string_view version,
                        std::string_view buildMark);

// The build mark of a window executable as its start-up takes it: an updater or fuse tester
// names the build that made it in its archive, the plain program carries it in its file
// name. Empty when there is none.
std::string WindowBuildMark(const std::filesystem::path& executable);

} // namespace tarnwick
