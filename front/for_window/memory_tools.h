#pragma once

#include "front/present/colour.h"
#include "link/ee_info.h"

#include <cstdint>
#include <string>

namespace tarnwick {

// Ticks the result colours of LD and ST stay before they turn white again.
inline constexpr int kMemHoldTicks = 25;

// The row of service tools: which controls are offered and how they look. The window
// applies it on every refresh (RefreshMemoryTools); a byte job's end it shows from
// ByteJobView (front/present/byte_job_view.h).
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

} // namespace tarnwick
