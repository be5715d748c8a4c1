#pragma once

#include "link/bootloader_protocol.h"
#include "link/reference_bootloader.h"
#include "link/scramble_key.h"

#include <cstdint>
#include <functional>

namespace tarnwick {

// What a front end gives the link before its worker starts; the link reads no settings file.
struct LinkSettings {
    // The scramble constant K shared with the bootloader (setting "ScrambleKey").
    std::uint8_t ScrambleKey = kDefaultScrambleKey;
    // The speed code a head read switches a unit with the high-speed bit to (setting
    // "SpeedCode"; a station passes its own). A code other than kHighSpeedCode is proven by a
    // ping at its rate.
    std::uint8_t SpeedCode = kHighSpeedCode;
    // Uploads skip their verify phase (the station's non-verify marker).
    bool SkipVerify = false;
    // The reference bootloader images an AVR head read compares the unit's bootloader with
    // (empty: none, the check passes).
    ReferenceImageSource ReferenceImages;
    // Called on the worker thread with each phase text a job shows (optional; a terminal
    // front end prints them, tests record them).
    std::function<void(const char*)> PhaseTrace;
};

} // namespace tarnwick
