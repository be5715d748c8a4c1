#pragma once

namespace tarnwick {

// What the front ends say when a job on the unit has ended well.
inline constexpr const char* TextUploadDone = "HEX succesfully uploaded";
inline constexpr const char* TextDownloadDone = "HEX succesfully stored";
inline constexpr const char* TextEeUploadDone = "EE data (BIN) succesfully uploaded";
inline constexpr const char* TextEeDownloadDone = "EE data (BIN) succesfully stored";
// Shown instead of the upload's success text for a unit that is not locked.
inline constexpr const char* TextNotLocked = "Ignition connected - NOT LOCKED";
// The port went while the unit was on it.
inline constexpr const char* TextPortDismounted = "COM port dismounted";
// The link's worker could not be started.
inline constexpr const char* TextWorkerNotStarted = "intrenal error #1";

} // namespace tarnwick
