#pragma once

#include <cstdint>

namespace tarnwick {

// What a head read came to.
enum class HeadRead : std::uint8_t {
    Read,
    Failed,
    BootloaderDiffers, // the AVR bootloader differs from its reference images
    RateRefused,       // the port cannot run the rate of SpeedCode (the unit stays at its rate)
    RateSilent,        // the unit did not answer at that rate; the port is back at kOpenBaud
};

// JobPhase of a running job. A job waits at 0 and reads the unit's head at 1; from 2 on the
// odd phases run its steps and each even phase is the hand-over before the step after it,
// which the dispatcher claims (clearing the step's retries and progress). The progress of a
// job counts its steps by these numbers (ProgressOf).
inline constexpr int JobPhaseWaiting = 0;
inline constexpr int JobPhaseHeadRead = 1;
// The head was read: the hand-over before the first step of a job that has steps.
inline constexpr int JobPhaseHeadDone = 2;

enum class UploadPhase : int {
    LoadFile = 3,
    BootSign = 5,
    Program = 7,
    Verify = 9,
    LockProcessor = 11,
    FinishBoot = 13,
};

enum class DownloadPhase : int {
    WeighSteps = 3,
    ReadImage = 5,
    HandBack = 7,
};

enum class EeDownloadPhase : int {
    WeighSteps = 3,
    ReadRange = 5,
    HandBack = 7,
};

enum class EeUploadPhase : int {
    LoadFile = 3,
    WriteRange = 5,
};

// The hand-over phase before a step.
template <typename Phase> constexpr int Before(Phase step) {
    return static_cast<int>(step) - 1;
}

} // namespace tarnwick
