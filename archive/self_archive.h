#pragma once

#include "archive/kaldo.h"

#include <filesystem>

namespace tarnwick {

// The archive of the running executable, read at start-up and only read afterwards.
CKaldo& SelfArchive();

// Opens SelfArchive on the executable with all file data, when a path is given. The
// result is not passed on: callers look at SelfArchive's root instead.
void OpenSelf(const std::filesystem::path& executablePath);

} // namespace tarnwick
