#pragma once

#include "front/unit_record.h"
#include "link/czutchan.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tarnwick::window {

// The per-unit records of the window: one line for every job it runs on a unit, in the
// same file and form as the terminal's records.
class TJobRecorder {
public:
    // The SHA-256 of a job's file as 64 hex digits, nothing when it cannot be read.
    using TFileDigest = std::function<std::optional<std::string>(const std::string& file)>;

    explicit TJobRecorder(std::filesystem::path recordsFile);
    // Writes a record still waiting for the unit's state after its job.
    ~TJobRecorder();
    TJobRecorder(const TJobRecorder&) = delete;
    TJobRecorder& operator=(const TJobRecorder&) = delete;

    // Where the files of the jobs are read for their digest: the disk unless told
    // otherwise (an updater's firmware lives in its own archive, not beside it).
    void SetFileDigest(TFileDigest digest) { FileDigest_ = std::move(digest); }

    // A job was posted. A job still open (one whose end the window never handled, such
    // as an identification that was requested again) is recorded first, with the result
    // the link holds.
    void Posted(const char* command, const std::string& file, const CZUTchan& link);
    // The open job ended with outcome. Returns a warning the first time the record file
    // cannot be written.
    std::optional<std::string> Ended(const LinkJobOutcome& outcome, const CZUTchan& link);
    // The open job was cut off (disconnect) or withdrawn (time-out), with why; without an
    // open job, a held record is written as it stands.
    std::optional<std::string> Abandoned(const std::string& why, const CZUTchan& link);

private:
    std::optional<std::string> Write(int resultCode, const LinkJobOutcome& outcome,
                                     const CZUTchan& link, bool jobEnded);
    std::optional<std::string> Append(const UnitRecord& record);
    std::optional<std::string> FlushHeld(const std::optional<UnitFirmwareState>& after);

    UnitRecordFile File_;
    std::optional<UnitRecord> Open_;
    // A programming job's record waits for the identification that follows it, whose
    // state is the unit's state after the job (as the terminal records it).
    std::optional<UnitRecord> Held_;
    std::chrono::steady_clock::time_point Started_;
    TFileDigest FileDigest_;
};

} // namespace tarnwick::window
