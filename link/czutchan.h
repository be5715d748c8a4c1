#pragma once

#include "hexfile/hex_file.h"
#include "link/bootloader_protocol.h"
#include "link/device_head.h"
#include "link/ee_info.h"
#include "link/ee_ranges.h"
#include "link/firmware_file.h"
#include "link/frame_trace.h"
#include "link/job_codes.h"
#include "link/job_outcome.h"
#include "link/job_phases.h"
#include "link/job_progress.h"
#include "link/job_state.h"
#include "link/line_exchange.h"
#include "link/link_results.h"
#include "link/link_settings.h"
#include "link/link_state.h"
#include "link/reference_bootloader.h"
#include "link/scramble_key.h"
#include "link/shared_text.h"
#include "link/speed_change.h"
#include "link/two_wire_bus.h"
#include "platform/file_contents.h"
#include "platform/serial_port.h"
#include "platform/serial_transport.h"
#include "platform/serial_types.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace tarnwick {

// The link to a unit's bootloader: the serial port, the framed line protocol, the
// bootloader's command primitives, and the worker thread that finds the unit, keeps the
// connection alive and runs the jobs a front end posts. The link serves one front end at a
// time: the window or the command-line tool. Front ends see only what is public here; tests
// that play the unit byte by byte reach the inside through LinkTestAccess.
//
// Threads: the front end's thread opens and closes the port, configures the link and starts
// and stops the worker; while the worker runs it alone uses the port and the frame state.
class CZUTchan {
public:
    static constexpr int kOpenBaud = tarnwick::kOpenBaud;
    static constexpr int kStopDeadlineMs = 1250;
    static constexpr std::size_t kEeBufferSize = EeJobState::kBufferSize;

    CZUTchan();
    CZUTchan(const CZUTchan&) = delete;
    CZUTchan& operator=(const CZUTchan&) = delete;
    ~CZUTchan(); // stops the worker; does not close the port

    // COM portNumber of the port map, or a port as a user names it ("COM7", "com7", "7", or a
    // device path): nothing when opened, else why not (also in ErrorText and ErrorDetail;
    // Port().PortError keeps the kind of failure). AttachPort takes an open transport (an
    // in-memory pipe).
    OpenResult OpenPort(int portNumber, int baud = kOpenBaud);
    OpenResult OpenPort(std::string_view name, int baud = kOpenBaud);
    OpenResult AttachPort(std::unique_ptr<SerialTransport> transport, const std::string& name);
    // StillRunning: the worker could not be stopped, the port stays open.
    StopResult ClosePort();
    LinkPort Port() const;

    // False while the worker runs (nothing changed).
    bool Configure(LinkSettings settings);
    const LinkSettings& Settings() const { return settings_; }
    // Every frame, acknowledge and raw byte from now on also goes to sink (empty: none).
    void SetFrameTrace(FrameTraceSink sink);

    // The second form attaches transport as the port first.
    StartResult StartWorker();
    StartResult StartWorker(std::unique_ptr<SerialTransport> transport, const std::string& name);
    // StillRunning: the worker did not end within kStopDeadlineMs.
    StopResult StopWorker();
    bool WorkerRunning() const { return ThreadHandle.joinable(); }
    // Waits up to timeout for the worker to find the unit; true when connected.
    bool WaitForConnection(std::chrono::milliseconds timeout);

    // The posting requests return at once; the byte and block requests wait for the end of
    // their job. Downloads hand back their bytes in Image() and EeDownloaded(); the front end
    // writes the files.
    PostResult RequestReadHead();
    PostResult RequestUpload(FirmwareFile firmware);
    PostResult RequestDownload();
    PostResult RequestEeDownload(int address, int count);
    PostResult RequestEeUpload(int address, int count, FileContents file); // at most kEeBufferSize
    LoadedByte RequestLoadByte(int address);
    WaitResult RequestStoreByte(int address, int value);
    WaitResult RequestWriteBlock(int address, std::span<const std::uint8_t> data); // at most 255
    // Withdraws a job that has not got past its head read; false when it has got further (or
    // none is pending): it then runs to its end as usual.
    bool WithdrawJob();
    // Waits up to timeout for the pending job to end; true when no job is pending.
    bool WaitForJobEnd(std::chrono::milliseconds timeout);
    // Per mille of the whole job and of its current step.
    JobProgress GetProgress() const;
    // The result of the job that ended, read once: JobCode is cleared.
    LinkJobOutcome TakeJobOutcome();

    LinkState State() const;
    // The unit as the last head read found it, and what it offers of its EEPROM; read them
    // while no job is pending.
    const DeviceHead& Head() const { return Head_; }
    EeInfo UnitEeInfo() const;
    // The firmware image, sized by every head read, filled by uploads and downloads.
    const THexFile& Image() const { return Image_; }
    std::span<const std::uint8_t> EeDownloaded() const { return ee_.RangeBytes(); }

private:
    friend class LinkTestAccess;
    // Read timeouts of the link, ms.
    static constexpr int kConnectTimeoutMs = 4;
    static constexpr int kConnectedTimeoutMs = 600;
    // Units whose protocol row CommitsWrites: a page write, erase or block write, and the
    // commit that makes the information form's writes take effect.
    static constexpr int kCommittingPageTimeoutMs = 220;
    static constexpr int kCommitTimeoutMs = 1500;
    // The ping that proves a chosen rate, and those that look for the unit after a speed
    // command's answer was lost: a unit that follows answers it at once, and on a clean line
    // the whole head read, proof included, must end within the second a front end gives it.
    static constexpr int kRateProofTimeoutMs = 200;
    static constexpr int kRetryPauseMs = 30;
    static constexpr std::size_t kMaxData = kMaxFrameData;
    // ReadDeviceHead: the port cannot run the rate of SpeedCode (the unit stays at its rate);
    // the unit did not answer at that rate (nor, when its answer to the speed command was
    // lost, at the old one; the port is back at kOpenBaud, the rate a unit starts at).
    // The AVR bootloader differs from its reference images.
    static constexpr int kHeadBootloaderDiffers = 3;
    static constexpr int kHeadRateRefused = 4;
    static constexpr int kHeadRateSilent = 5;

    // Port (the worker's while it runs).
    void SetTimeout(int ms); // nothing happens without a port or when ms is in force
    // Runs exchange under a read timeout of its own, then puts the connected one back.
    int WithTimeout(int ms, const std::function<int()>& exchange);
    int ReadByte(std::uint8_t& byte); // 1 with the byte, 0 after the timeout in force
    void WriteByte(std::uint8_t byte);
    // Switches unit and port to the rate of a speed code: the port follows only the unit's
    // acknowledge, a refused command is sent again, and after an unknown answer the link goes
    // on at the rate the unit answers a ping on (ChangeLineSpeed).
    SpeedChangeResult ChangeSpeed(int code);
    OpenResult OpenDevice(std::string name, int number, const std::filesystem::path& path,
                          int baud);

    // Frames: one command frame and its answer (a message for odd codes, an acknowledge for
    // even ones), judged by the exchange; results as ExchangeResult.
    int SendCommand(int code, int count, std::span<std::uint8_t> data);
    void DrainLine(); // drops what arrives until the line has been quiet (LineDrain)
    int Ping();
    void Trace(FrameTraceEvent::Direction dir, FrameTraceEvent::Kind what,
               std::span<const std::uint8_t> bytes) const;
    // Reads the answer the exchange awaits, byte by byte, and drains the line where it says.
    int ReadAnswer();
    // The data of the last message and its count; the note of the last exchange.
    std::span<const std::uint8_t, LineExchange::kDataArea> RxData() const {
        return exchange_.RxData();
    }
    int RxLength() const { return exchange_.RxLength(); }
    const std::string& TraceText() const { return exchange_.TraceText(); }
    void SetTraceText(std::string text) { exchange_.SetTraceText(std::move(text)); }

    // Bootloader commands.
    int SendCmd(int code);
    int SendCmdU8(int code, std::uint32_t value);
    int SendCmdU16(int code, std::uint32_t value);
    int SendCmdU24(int code, std::uint32_t value);
    int SendCmdU32(int code, std::uint32_t value);
    // Address command 0x04 | flags (0, 0x10 fetch page, 0x20 erase page), 3 tries.
    int SetAddress(std::uint32_t address, int flags);
    int ReadBlock(std::uint32_t address, int count);
    int ReadPageCrc(std::uint32_t address);
    // prevEnd: address after the previous page written, -1 if none.
    int WritePage(std::uint32_t address, std::int64_t prevEnd, std::span<const std::uint8_t> data);
    int WriteBlock(std::uint32_t address, std::span<const std::uint8_t> data);
    // Succeeded, AddressRefused or ByteFailed.
    JobEnd StoreByte(std::uint32_t address, std::uint8_t value);
    JobEnd LoadByte(std::uint32_t address, std::uint8_t& value);
    JobEnd StoreMonitored();
    JobEnd LoadMonitored();
    // Runs command under timeoutMs when the unit's protocol row CommitsWrites, else as it is.
    int PacedWhenCommitting(std::uint32_t timeoutMs, const std::function<int()>& command);
    // kCmdPrepare with kPrepareCommit, under kCommitTimeoutMs.
    int CommitWrites();
    int AddressWidth() const;
    void PauseAfterFailure() const;

    // Worker.
    void ResetLinkState();
    int WorkerMain();
    void TryConnect();
    void KeepAlive();
    // Whether the port's device has vanished (the worker's look at the transport).
    bool DeviceGone() const;
    // On a vanished device: the connection is dropped and PortGone raised, once; true then.
    bool NoticePortGone();
    // The worker's rest on a gone port: jobs posted meanwhile end as on a lost connection,
    // and nothing else is done until the stop.
    void RestOnGonePort();
    void DispatchJob(); // one pass of the job dispatcher, while JobPending is 1
    void WorkerEnded();
    void ReleaseJobTexts();
    // Wakes the requests waiting for a job or a connection: called after JobPending or
    // Connected changed.
    void SignalJobWaiters();

    // Head read. Failed: a command failed, the head table is empty or corrupted, or the page
    // size could not be measured.
    HeadRead ReadDeviceHead();
    // Its steps: 0 read, 1 failed, kHeadBootloaderDiffers, kHeadRateRefused, kHeadRateSilent.
    int ReadHeadSteps();
    int ProbePageSize(); // 0 measured; 1 a command failed or the measurement was inconsistent
    // EEPROM access data of the unit behind the current head, kept for the job; returns
    // its capability.
    int ComputeEeInfo();
    // The single-byte commands as the EEPROM's two-wire bus drives them.
    TwoWireBus::Access TwoWireAccess();
    int ReadEeDirectBlock(const EeSpan& chunk, std::span<std::uint8_t> out);
    int WriteEeDirectPage(std::span<std::uint8_t> frame, int count);

    // Job steps: 0 success, 1 communication failure, -1 mismatch.
    int MarkBootSign();
    int UploadImage();
    int VerifyByReadback();
    int VerifyByCrc();
    int LockProcessor();
    int FinishBoot();
    int DownloadImage();
    int EeDownloadStep();
    int EeUploadStep();

    int ReadHeadBlock(std::uint32_t address, std::span<std::uint8_t> out);
    int FailHeadTable(std::int32_t status);
    int IdentifyUnit();
    int SizeImage(std::int32_t length);
    int ReadFuses(std::size_t keep);
    int ReadFamilyFuses();
    int ChangeSpeedAfterHead();
    // The head of a unit whose protocol row has the head table in program memory, not in
    // the read-head answer (HeadTableInAnswer).
    int ReadHeadTableInMemory();
    int ReadWideInfo(std::int32_t address);
    int ReadWideHead();
    PostResult PostJob(LinkJob code, const std::function<void()>& storeArguments);
    WaitResult PostAndWait(LinkJob code, const std::function<void()>& storeArguments);
    WaitResult WaitForJob();
    void SetWeights(const ProgressWeights& weights);
    bool ClaimJobPhase(int from, int to);
    void EndJob(JobEnd end, std::string_view detail, std::string_view text, int exchange = 0);
    // A step that did not succeed is tried again, up to MaxStepFailures times.
    bool StepOutcome(bool done, const char* failureText);
    // False when the job was taken away meanwhile.
    bool AdvancePhase(int next);
    // Takes the pending job away if its JobPhase is between 0 and lastPhase; true when this
    // call took it (its block is then the caller's to finish).
    bool CutJob(int lastPhase);
    void ShowPhase(const char* text);
    bool RunHeadPhase();
    // How the dispatcher runs a job: a job with phases reads the head first and then runs
    // RunPhase for each odd phase (none: it ends with its head read); a short job runs
    // RunShort once. A code without a row ends at once.
    struct JobRow {
        LinkJob Code;
        bool (CZUTchan::*RunPhase)(int phase);
        void (CZUTchan::*RunShort)();
    };
    static const std::array<JobRow, 8> kJobRows;
    static const JobRow* JobRowOf(LinkJob code);
    void RunByteJob(bool load);
    void RunLoadByteJob() { RunByteJob(true); }
    void RunStoreByteJob() { RunByteJob(false); }
    void RunBlockJob();
    // How a block write ends, and the exchange's result when its opening command failed.
    struct BlockEnd {
        JobEnd End = JobEnd::Succeeded;
        int Exchange = 0;
    };
    BlockEnd RunWriteBlockJob();
    bool RunUploadPhase(int phase);
    bool LoadUploadFile();
    bool RunDownloadPhase(int phase);
    bool RunEeDownloadPhase(int phase);
    bool RunEeUploadPhase(int phase);
    bool LoadEeFile();
    // Shows the phase text of an EEPROM step with its range, cut to kRangeTextMax characters.
    static constexpr std::size_t kRangeTextMax = 63;
    void SetRangeText(const char* prefix);
    void FillFinishInfo();

    // Port group.
    std::unique_ptr<SerialPort> PortHandle;
    // The read timeout in force when the worker started, put back when it stops; the line's
    // settings of that moment the port keeps itself (KeepLine, RestoreLine).
    int SavedTimeout = 0;
    int CurrentTimeout = -1;
    LinkPort Port_;

    LinkSettings settings_;
    DeviceHead Head_;
    THexFile Image_;

    // Connection.
    std::atomic<int> Connected{0};
    std::atomic<int> PortGone{0};
    std::atomic<int> PollCount{0};
    std::thread ThreadHandle;
    std::atomic<int> StopRequested{0};
    int SeedOffset = 0;
    std::minstd_rand WorkerRandom; // the worker's own, seeded by WorkerMain

    // Job block.
    std::atomic<int> JobPending{0};
    std::atomic<int> JobCode{0};
    std::atomic<int> JobPhase{0};
    SharedText PhaseText; // the worker rewrites it while a front end reads it
    std::atomic<int> StepRetries{0};
    std::atomic<int> MemAddress{0};
    std::atomic<int> MemValue{0};
    std::atomic<int> StepProgress{0};
    std::atomic<int> TotalWeight{-1};
    std::atomic<int> StepCount{0};
    std::array<std::atomic<int>, 10> StepWeight{};
    std::array<std::atomic<int>, 10> StepEnd{};
    std::atomic<JobEnd> JobResult{JobEnd::None};
    std::atomic<int> JobExchange{0};
    SharedText ErrorDetail;
    SharedText ErrorText;
    int EeMode = 0;

    LineExchange exchange_;
    UploadJobState upload_;
    EeJobState ee_;
    ByteJobState block_;
    mutable std::mutex traceLock_; // SetFrameTrace on the front end's thread, Trace on the worker
    FrameTraceSink trace_;
    std::mutex workerLock_;
    std::condition_variable workerDone_;
    bool workerEnded_ = false;
    std::mutex jobWaitLock_;
    std::condition_variable jobWait_;
};

} // namespace tarnwick
