#pragma once

#include <string>

namespace tarnwick::window {

// The caption of the normal tool: "Tarnwick 2.1 REV " with the build suffix when there
// is a build mark, and " <non verify>" after it when the station skips verifying.
std::string NormalCaption(const std::string& buildMark, bool skipVerify);

} // namespace tarnwick::window
