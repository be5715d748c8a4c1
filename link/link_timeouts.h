#pragma once

namespace tarnwick {

// Read timeouts of the link, ms.
inline constexpr int kConnectTimeoutMs = 4;
inline constexpr int kConnectedTimeoutMs = 600;
// Units whose protocol row CommitsWrites: a page write, erase or block write, and the commit
// that makes the information form's writes take effect.
inline constexpr int kCommittingPageTimeoutMs = 220;
inline constexpr int kCommitTimeoutMs = 1500;
// The ping that proves a chosen rate, and those that look for the unit after a speed
// command's answer was lost: a unit that follows answers it at once, and on a clean line the
// whole head read, proof included, must end within the second a front end gives it.
inline constexpr int kRateProofTimeoutMs = 200;
inline constexpr int kRetryPauseMs = 30;

} // namespace tarnwick
