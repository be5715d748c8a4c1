#pragma once

#include "platform/atomic_file.h"
#include "platform/unique_fd.h"

#include <cstdio>
#include <filesystem>

// The steps of TAtomicFile that each system takes its own way; the order of them, and what a
// failure leaves, is shared (platform/atomic_file.cpp).
namespace tarnwick::atomic_file_steps {

// The target itself opened for writing (created when missing, cut otherwise): a device or
// pipe cannot be replaced by a rename.
UniqueFd OpenTargetDirect(const std::filesystem::path& target);
// A new file beside target, named as naming says, with the target's permission bits or
// those of a new file under the process's mask; its name in temporary. Invalid (and no
// file left) when it cannot be made.
UniqueFd OpenTemporaryBeside(const std::filesystem::path& target, TempNaming naming,
                             std::filesystem::path& temporary);
int StreamFd(std::FILE* stream);
std::FILE* StreamOnFd(int fd);
// Puts temporary in place of target, as durably as the system can say.
bool ReplaceTarget(const std::filesystem::path& temporary, const std::filesystem::path& target);
void RemoveTemporary(const std::filesystem::path& temporary);

} // namespace tarnwick::atomic_file_steps
