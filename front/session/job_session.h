#pragma once

#include "front/session/unit_record.h"
#include "link/czutchan.h"

#include "link/firmware_file.h"
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tarnwick {

// What a front end shows of the job in progress.
struct JobView {
    bool Pending = false;   // a job is posted and has not ended
    bool Connected = false; // the unit answers
    bool PortGone = false;  // the port's device has vanished; the link is done with it
    int Code = 0;           // the LinkJob posted (0 none, or its outcome already taken)
    // The worker has taken the job: until then Phase still names the job before.
    bool Taken = false;
    int JobPhase = 0; // the link's phase number: 0 waiting, 1 head read, further the job's steps
    JobEnd Result = JobEnd::None; // how the job that ended last ended
    std::string Phase;            // the link's phase text while a job is pending
    int Overall = 0;              // per mille of the whole job
    int Step = 0;                 // per mille of its current step
};

// The jobs a front end runs on a unit through the link, and their per-unit record: posting a
// job, following its phase and progress, taking its outcome, writing its record. Both front
// ends present what it tells; neither talks to the link's job block itself.
//
// A record covers a command: it is opened with the command's name and file, takes the
// outcome of the command's job and the unit's identity and state from its identifications,
// and is written with the command's result code. A programming job's record may wait for the
// identification that follows it, whose state is the unit's state after the job.
class JobSession {
public:
    JobSession(CZUTchan& link, std::filesystem::path recordsFile);
    // Writes a record still waiting for the unit's state after its job.
    ~JobSession();
    JobSession(const JobSession&) = delete;
    JobSession& operator=(const JobSession&) = delete;

    // --- Posting and following ---------------------------------------------------------
    // Calls request (a CZUTchan request operation) and returns what it returned. A download
    // posted with saveTo has its bytes written there when its outcome is taken (SaveDownload).
    // The requests that wait for their job are called directly: they leave nothing to save.
    PostResult Post(const std::function<PostResult()>& request,
                    std::optional<std::filesystem::path> saveTo = std::nullopt);
    // Withdraws a job that has not got past its head read (CZUTchan::WithdrawJob) and drops
    // its outcome: the link's result still belongs to the job before. False when the job has
    // got further.
    bool WithdrawJob();
    JobView View() const;
    // Waits up to timeout for the job to end; true when no job is pending.
    bool WaitForEnd(std::chrono::milliseconds timeout);
    // The result of the job that ended, read once, with a download's file written; it also
    // goes into the open record.
    const LinkJobOutcome& TakeOutcome();
    const LinkJobOutcome& Outcome() const { return Outcome_; }

    // --- Records -----------------------------------------------------------------------
    // Opens the record of command with file, at the port the link holds; the unit's
    // identity and state as the link's head holds them when it is identified.
    void OpenRecord(std::string command, std::string file);
    // The open record's file is a firmware as it was read: its name, the digest of the bytes
    // read and their signature's check (a file written by a job is read for its digest when
    // the record is written).
    void RecordFirmware(const FirmwareFile& firmware);
    bool RecordOpen() const { return Open_.has_value(); }
    // The open record; only while RecordOpen().
    UnitRecord& Record() { return *Open_; }
    const UnitRecord& Record() const { return *Open_; }
    // The identity and state of an identification: the first one of a record also gives its
    // state before.
    void RecordIdentity(const DeviceHead& head);
    // Writes the open record with resultCode (its duration and file digest filled in).
    // Returns a warning the first time the record file cannot be written.
    std::optional<std::string> WriteRecord(int resultCode);
    // The line WriteRecord last wrote (or tried to write), without its line end.
    const std::string& LastRecordLine() const { return LastRecordLine_; }

    // --- One record per job (the window) ------------------------------------------------
    // A job was posted for command with file. A record still open (a job whose end was
    // never handled, such as an identification that was requested again) is written
    // first, with the result the link holds.
    void JobPosted(const char* command, const std::string& file);
    void JobPosted(const char* command, const FirmwareFile& firmware);
    // The open job ended with outcome. A successful upload's or download's record waits
    // for the identification that follows.
    std::optional<std::string> JobEnded(const LinkJobOutcome& outcome);
    // The open job was cut off (disconnect) or withdrawn (time-out), with why; without an
    // open job, a waiting record is written as it stands.
    std::optional<std::string> JobAbandoned(const std::string& why);

private:
    std::optional<std::string> WriteJob(int resultCode, const LinkJobOutcome& outcome,
                                        bool jobEnded);
    void Complete(UnitRecord& record, int resultCode) const;
    std::optional<std::string> FlushHeld(const std::optional<UnitFirmwareState>& after);

    CZUTchan& Link_;
    UnitRecordFile File_;
    LinkJobOutcome Outcome_;
    std::optional<UnitRecord> Open_;
    std::optional<UnitRecord> Held_;
    // Where the posted download's bytes go.
    std::optional<std::filesystem::path> SaveTo_;
    std::chrono::steady_clock::time_point Started_;
    // The digest of the open record's firmware, when it has one.
    std::optional<std::string> FirmwareDigest_;
    std::string LastRecordLine_;
};

} // namespace tarnwick
