#pragma once

#include <cstdint>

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

// How a job ended. Each failure is its own value; the numbers records show come from
// JobResultNumber.
enum class JobEnd : std::uint8_t {
    None, // no job has ended since the worker started, or the job had no known code
    Succeeded,
    HeadFailed,     // the head read failed, or the bootloader differs from its references
    StepFailed,     // a step of the job failed
    FileNotLoaded,  // Upload: the firmware file could not be loaded
    AddressRefused, // LoadByte, StoreByte: the address command was refused
    ByteFailed,     // LoadByte, StoreByte: the load or store failed
    BlockFailed,    // WriteBlock: a block write failed
    BlockNotOpened, // WriteBlock: its opening command failed, with that exchange's result
};

// The JobResult a record, a report or the JSON shows for a job's end: -1 none, 0 success, 1
// the head read (or a block write) failed, 2 a step failed, 3 the file was not loaded or a
// byte's address was refused, 4 a byte's load or store failed; a block write whose opening
// command failed shows that exchange's result.
constexpr int JobResultNumber(JobEnd end, int exchange) {
    switch (end) {
    case JobEnd::None:
        return -1;
    case JobEnd::Succeeded:
        return 0;
    case JobEnd::HeadFailed:
    case JobEnd::BlockFailed:
        return 1;
    case JobEnd::StepFailed:
        return 2;
    case JobEnd::FileNotLoaded:
    case JobEnd::AddressRefused:
        return 3;
    case JobEnd::ByteFailed:
        return 4;
    case JobEnd::BlockNotOpened:
        return exchange;
    }
    return -1;
}

// JobPhase of a job taken away from the worker: withdrawn by the front end before it got past
// its head read, cut by a stop or by a lost connection.
inline constexpr int JobPhaseWithdrawn = -1;
// JobPhase of a job whose end the worker has claimed (it writes the result, then lowers
// JobPending).
inline constexpr int JobPhaseEnded = -2;

} // namespace tarnwick
