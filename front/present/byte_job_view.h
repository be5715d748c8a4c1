#pragma once

#include "front/present/colour.h"
#include "link/link_results.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

// What LD shows in EditSTLDdat while another job is pending, and without a worker.
inline constexpr const char* kLoadBusyText = "bussy";
inline constexpr const char* kLoadNotConnectedText = "ncon";

// What LD or ST puts into EditSTLDdat: a new text (LD only), its background, and whether
// the hold time of the colours starts. Nothing at all for an LD whose job failed.
struct ByteToolResult {
    std::optional<std::string> Text;
    std::optional<Rgb> Background;
    bool StartHold = false;
};

enum class ByteJobKind : std::uint8_t { Load, Store };

// How a byte job ended for the terminal: done, the unit lost while waiting, the job failed
// (its outcome's texts say why), nothing posted.
enum class ByteJobEnd : std::uint8_t { Done, UnitLost, JobFailed, NotPosted };

// What both front ends show of a byte job: the window's LD and ST, the terminal's load and
// store.
struct ByteJobView {
    ByteJobEnd End = ByteJobEnd::NotPosted;
    // The loaded value as both show it ("0xa5"), after a load that succeeded.
    std::optional<std::string> ValueText;
    // What failed, in words, unless the job ended with a failure of its own.
    std::string Failure;
    // What LD or ST put into EditSTLDdat.
    ByteToolResult Tool;
};

// result is what RequestLoadByte returned (its value read only on success), or what
// RequestStoreByte returned.
ByteJobView ViewByteJob(ByteJobKind kind, const LoadedByte& result);

} // namespace tarnwick
