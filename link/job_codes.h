#pragma once

namespace tarnwick {

// Jobs a front end posts to the link's worker.
enum class LinkJob : int {
    None = 0,
    ReadHead = 1,
    Upload = 2,
    Download = 3,
    LoadByte = 4,
    StoreByte = 5,
    EeDownload = 7,
    EeUpload = 8,
    WriteBlock = 9,
};

// JobResult values. A WriteBlock job whose opening command failed carries that command's
// result instead.
inline constexpr int JobResultNone = -1;
inline constexpr int JobResultSuccess = 0;
inline constexpr int JobResultHeadFailed = 1; // also: the block write of a WriteBlock job failed
inline constexpr int JobResultStepFailed = 2;
inline constexpr int JobResultFileNotLoaded = 3; // Upload: the firmware file could not be loaded
// LoadByte/StoreByte (and their commands): the address command was refused; the value of
// JobResultFileNotLoaded, which a byte job never ends with.
inline constexpr int JobResultAddressRefused = 3;
inline constexpr int JobResultByteFailed = 4; // LoadByte/StoreByte: load or store failed

// Results of the request operations.
inline constexpr int RequestPosted = 0;       // for waiting requests: the job succeeded
inline constexpr int RequestBusy = 1;         // another job is pending; nothing posted
inline constexpr int RequestNoWorker = 2;     // no worker runs; nothing posted
inline constexpr int RequestJobFailed = 3;    // waiting requests: JobResult is not 0
inline constexpr int RequestNotConnected = 4; // waiting requests: the job stays pending
inline constexpr int RequestBadArguments = 5; // the range does not fit; nothing posted

// JobPhase of a job taken away from the worker: withdrawn by the front end before it got past
// its head read, cut by a stop or by a lost connection.
inline constexpr int JobPhaseWithdrawn = -1;
// JobPhase of a job whose end the worker has claimed (it writes the result, then lowers
// JobPending).
inline constexpr int JobPhaseEnded = -2;

} // namespace tarnwick
