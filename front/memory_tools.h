#pragma once

#include "link/ee_info.h"
#include "link/link_results.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

// A colour of the window's controls.
struct Rgb {
    std::uint8_t R = 0;
    std::uint8_t G = 0;
    std::uint8_t B = 0;
    bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kGreen{0, 255, 0};
inline constexpr Rgb kYellow{255, 255, 0};
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kLabelGrey{128, 128, 128};
inline constexpr Rgb kLabelDark{0, 0, 0};

// What LD shows in EditSTLDdat while another job is pending, and without a worker.
inline constexpr const char* kLoadBusyText = "bussy";
inline constexpr const char* kLoadNotConnectedText = "ncon";

// Ticks the result colours of LD and ST stay before they turn white again.
inline constexpr int kMemHoldTicks = 25;

// The row of service tools: which controls are offered and how they look. The window
// applies it on every refresh (RefreshMemoryTools).
struct MemoryToolsView {
    // False outside the normal tool in test mode: ButtonDownload, the LD/ST and ER/EW
    // controls, ButtonAuto and CheckBoxAutoUpload are hidden and automatic mode is off.
    bool Offered = false;
    // ButtonLD, ButtonST, EditSTLDadr, EditSTLDdat enabled; LabelSTLD1 "[" and
    // LabelSTLD2 "]=" in StldLabelColour.
    bool ByteToolsEnabled = false;
    Rgb StldLabelColour = kLabelGrey;
    // LabelEEinfo shown; ButtonER, ButtonEW, EditEEfrom, EditEEto enabled; LabelEE1 "-" in
    // EeLabelColour.
    bool TransferEnabled = false;
    Rgb EeLabelColour = kLabelGrey;
    std::string LabelEEinfo;
};

MemoryToolsView ComputeMemoryToolsView(int appMode, bool testMode, const EeInfo& ee);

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
