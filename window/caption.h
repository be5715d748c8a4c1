#pragma once

#include <string>
#include <string_view>

namespace tarnwick::window {

// The build mark in an executable's file name: its first seven characters when the
// first six are digits and the eighth is "_" ("261215a_tarnwick" gives "261215a"),
// otherwise empty.
std::string BuildMarkOfName(std::string_view fileName);

// The caption of the normal tool: "Tarnwick 2.1 REV " with the build suffix when there
// is a build mark, and " <non verify>" after it when the station skips verifying.
std::string NormalCaption(const std::string& buildMark, bool skipVerify);

} // namespace tarnwick::window
