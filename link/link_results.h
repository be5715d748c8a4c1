#pragma once

#include "link/job_progress.h"
#include "platform/serial_types.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

// What the link's facade hands out. Each operation has its own result: a value that means
// one thing wherever it is met.

// A port that could not be opened (or attached): the kind of failure and the texts a front
// end shows ("COM Open - port ... cann't be opened", the kind and the system's words).
struct LinkError {
    SerialError Kind;
    std::string ErrorText;
    std::string ErrorDetail;
};
// Nothing when the port is open.
using OpenResult = std::optional<LinkError>;

// Posting a job that runs while the request returns at once.
enum class PostResult : std::uint8_t {
    Posted,
    Busy,         // another job is pending; nothing posted
    NoWorker,     // no worker runs; nothing posted
    BadArguments, // the arguments do not fit; nothing posted
};

// A request that waits for the end of its job.
enum class WaitResult : std::uint8_t {
    Succeeded,
    Busy,         // another job is pending; nothing posted
    NoWorker,     // no worker runs; nothing posted
    BadArguments, // the arguments do not fit; nothing posted
    JobFailed,    // the job ended with a failure: its outcome says which
    NotConnected, // the unit was lost while waiting; the job stays pending
};

// The byte a load read, or why not (Value is 0 unless Result is Succeeded).
struct LoadedByte {
    WaitResult Result = WaitResult::NoWorker;
    std::uint8_t Value = 0;
};

// Whether a request left a job behind (for the records), whatever became of it.
constexpr bool JobWasPosted(PostResult result) {
    return result == PostResult::Posted;
}
constexpr bool JobWasPosted(WaitResult result) {
    return result == WaitResult::Succeeded || result == WaitResult::JobFailed ||
           result == WaitResult::NotConnected;
}
constexpr bool JobWasPosted(const LoadedByte& loaded) {
    return JobWasPosted(loaded.Result);
}

// Why a request posted nothing, in words.
constexpr const char* NotPostedText(PostResult result) {
    switch (result) {
    case PostResult::Busy:
        return "another job is pending";
    case PostResult::NoWorker:
        return "the link's worker does not run";
    case PostResult::BadArguments:
        return "the arguments do not fit";
    case PostResult::Posted:
        break;
    }
    return "";
}

enum class StartResult : std::uint8_t {
    Started,
    NoPort,         // no port is open (or the transport could not be attached)
    AlreadyRunning, // a worker already runs
    ThreadFailed,   // the thread could not be created
};

enum class StopResult : std::uint8_t {
    Stopped,      // stopped, or none ran (ClosePort: closed, or nothing open)
    StillRunning, // the worker did not end within the deadline; the port stays open
};

enum class ProgressState : std::uint8_t { Running, NoJob, NotConnected };

// Per mille of the whole job and of its current step; both 0 unless Running.
struct JobProgress {
    ProgressState State = ProgressState::NoJob;
    Progress Value;
};

} // namespace tarnwick
