#pragma once

#include "hexfile/hex_file.h"
#include "link/bootloader_protocol.h"
#include "link/device_head.h"
#include "link/firmware_file.h"
#include "link/frame_trace.h"
#include "link/job_codes.h"
#include "link/job_outcome.h"
#include "link/job_progress.h"
#include "link/job_state.h"
#include "link/line_exchange.h"
#include "link/reference_bootloader.h"
#include "link/scramble_key.h"
#include "link/shared_text.h"
#include "link/speed_change.h"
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
// bootloader's command primitives, and the worker thread that finds the unit, keeps
// the connection alive and runs the jobs a front end posts. The link serves one front
// end at a time: the window or the command-line tool.
//
// Threads: the front end's thread opens and closes the port and starts and stops the
// worker; while the worker runs it alone uses the port and the frame state. Words that
// both threads touch are atomics; the error texts are SharedText.
class CZUTchan {
public:
    static constexpr int kOpenBaud = tarnwick::kOpenBaud;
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
    static constexpr int kStopDeadlineMs = 1250;
    static constexpr int kRetryPauseMs = 30;
    static constexpr std::size_t kMaxData = kMaxFrameData;

    CZUTchan();
    CZUTchan(const CZUTchan&) = delete;
    CZUTchan& operator=(const CZUTchan&) = delete;
    // Stops the worker; does not close the port.
    ~CZUTchan();

    // --- Serial port -----------------------------------------------------------------
    // Opens COM portNumber of the port map. 0 opened; 1 not (ErrorText and ErrorDetail
    // say why, PortError keeps the kind of failure).
    int OpenPort(int portNumber, int baud = kOpenBaud);
    // Opens a port as a user names it: "COM7", "com7" or "7" for COM 7 of the port map,
    // or a device path (a name with '/'); results as above.
    int OpenPort(std::string_view name, int baud = kOpenBaud);
    // Takes an already open transport (an in-memory pipe, for instance) as the port.
    int AttachPort(std::unique_ptr<SerialTransport> transport, const std::string& name);
    // 0 closed or nothing open; 1 the worker could not be stopped, the port stays open.
    int ClosePort();
    // Applies a read timeout; nothing happens without a port or when ms is in force.
    void SetTimeout(int ms);
    // Runs exchange under a read timeout of its own, then puts the connected one back.
    int WithTimeout(int ms, const std::function<int()>& exchange);
    // 1 with the byte, 0 after the timeout in force.
    int ReadByte(std::uint8_t& byte);
    void WriteByte(std::uint8_t byte);
    // Switches unit and port to the rate of a speed code (BaudOfSpeedCode): the port follows
    // only the unit's acknowledge, a refused command is sent again, and after an unknown
    // answer the link goes on at the rate the unit answers a ping on (ChangeLineSpeed). A
    // code other than kHighSpeedCode is proven by a ping once acknowledged.
    SpeedChangeResult ChangeSpeed(int code);

    // --- Frames and acknowledges ------------------------------------------------------
    // Sends one command frame and reads its answer (a message for odd codes, an
    // acknowledge for even ones); the frame and the rules that judge the answer are the
    // exchange's (LineExchange::Command, LineExchange::Take); results as ExchangeResult.
    int SendCommand(int code, int count, std::span<std::uint8_t> data);
    // Reads and drops whatever arrives until the line has been quiet (LineDrain).
    void DrainLine();
    int Ping();
    // Every frame, acknowledge and raw byte from now on also goes to sink (empty: none).
    void SetFrameTrace(FrameTraceSink sink);

    // --- Worker -------------------------------------------------------------------
    // 0 started; 1 no port; 2 a worker already runs; 16 the thread could not be created.
    int StartWorker();
    // As StartWorker, with transport attached as the port first (when no worker runs).
    int StartWorker(std::unique_ptr<SerialTransport> transport, const std::string& name);
    // 0 stopped (or none ran); 1 the worker did not end within 1250 ms.
    int StopWorker();
    bool WorkerRunning() const { return ThreadHandle.joinable(); }

    // --- Bootloader commands --------------------------------------------------------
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
    int StoreByte(std::uint32_t address, std::uint8_t value);
    int LoadByte(std::uint32_t address, std::uint8_t& value);
    int StoreMonitored();
    int LoadMonitored();

    // --- Port group ---------------------------------------------------------------
    std::unique_ptr<SerialPort> PortHandle;
    CommTimeouts ActiveTimeouts;
    CommTimeouts SavedTimeouts;
    std::uint32_t BytesWritten = 0;
    LineSettings SavedPortState;
    int CurrentTimeout = -1;
    // The port as it was opened: its COM number (0 for a device path or an attached
    // transport), its name as the user knows it ("COM7", or the device path given), and
    // the device behind it with symbolic links resolved (empty for an attached transport).
    int PortNumber = 0;
    std::string PortName;
    std::filesystem::path PortDevice;
    // Why the last open failed; kind None after a successful one.
    SerialError PortError;

    // --- Frame group (worker thread) ---------------------------------------------
    // The scramble constant K shared with the bootloader, as the front end read it (setting
    // "ScrambleKey").
    std::uint8_t ScrambleKey = kDefaultScrambleKey;
    // The data of the last message and its count; the note of the last exchange.
    std::span<const std::uint8_t, LineExchange::kDataArea> RxData() const {
        return exchange_.RxData();
    }
    int RxLength() const { return exchange_.RxLength(); }
    const std::string& TraceText() const { return exchange_.TraceText(); }
    void SetTraceText(std::string text) { exchange_.SetTraceText(std::move(text)); }

    // --- Unit ---------------------------------------------------------------------
    DeviceHead Head;

    // --- Connection ---------------------------------------------------------------
    std::atomic<int> Connected{0};
    std::atomic<int> PollCount{0};
    std::thread ThreadHandle;
    std::atomic<int> StopRequested{0};
    int SeedOffset = 0;
    // The worker's own pseudo-random generator (seeded by WorkerMain).
    std::minstd_rand WorkerRandom;

    // --- Job block ------------------------------------------------------------------
    std::atomic<int> JobPending{0};
    std::atomic<int> JobCode{0};
    std::atomic<int> JobPhase{0};
    // The phase text a front end shows while the job runs; the worker rewrites it.
    SharedText PhaseText;
    int StepRetries = 0;
    std::atomic<int> MemAddress{0};
    std::atomic<int> MemValue{0};
    static constexpr std::size_t kEeBufferSize = EeJobState::kBufferSize;
    std::atomic<int> StepProgress{0};
    std::atomic<int> TotalWeight{-1};
    std::atomic<int> StepCount{0};
    std::array<std::atomic<int>, 10> StepWeight{};
    std::array<std::atomic<int>, 10> StepEnd{};
    std::atomic<int> JobResult{-1};
    SharedText ErrorDetail;
    SharedText ErrorText;
    std::atomic<int> EeCapability{0};
    int EeMode = 0;
    int EeSize = 0;

    // --- Job requests (front end's thread) --------------------------------------------
    // 0 posted (waiting requests: the job succeeded); 1 another job is pending; 2 no worker
    // runs; 3 waiting requests: the job failed; 4 waiting requests: not connected, the job
    // stays pending; 5 the arguments do not fit (nothing posted).
    int RequestReadHead();
    int RequestUpload(FirmwareFile firmware);
    // Downloads hand their bytes back: the image in Image, the EEPROM bytes in EeDownloaded();
    // the front end writes the file.
    int RequestDownload();
    int RequestLoadByte(int address, int& value);
    int RequestStoreByte(int address, int value);
    int RequestEeDownload(int address, int count);
    // file: the EEPROM file as the front end read it, at most kEeBufferSize bytes of it.
    int RequestEeUpload(int address, int count, FileContents file);
    // At most 255 bytes; the block is copied into the link.
    int RequestWriteBlock(int address, std::span<const std::uint8_t> data);
    // Withdraws a job that has not got past its head read (JobPhase 0 or 1): the worker
    // then ends it without touching the unit further. False when the job has got further
    // (or none is pending); it then runs to its end as usual.
    bool WithdrawJob();
    // Waits up to timeout for the pending job to end; true when no job is pending. A front
    // end that follows a job wakes at its end instead of at its next look.
    bool WaitForJobEnd(std::chrono::milliseconds timeout);
    // Per mille of the whole job and of its current step: 0 running, 1 no job pending,
    // 2 not connected (both outputs 0 unless 0 is returned).
    int GetProgress(int& overall, int& step) const;
    // The result of the job that ended (JobPending 0), read once: JobCode is cleared.
    LinkJobOutcome TakeJobOutcome();
    // The bytes the EEPROM download that ended read (empty before one ended).
    std::span<const std::uint8_t> EeDownloaded() const { return ee_.RangeBytes(); }
    // EEPROM access data of the unit behind the current head; returns EeCapability.
    int ComputeEeInfo();

    // --- Job settings (set by the front end while no job is pending) -------------------
    // The firmware image: sized by every head read, filled by uploads and downloads.
    THexFile Image;
    // The speed code a head read switches a unit with the high-speed bit to (setting
    // "SpeedCode"; a station passes its own). A code other than kHighSpeedCode is proven by
    // a ping at its rate.
    std::uint8_t SpeedCode = kHighSpeedCode;
    // Uploads skip their verify phase (the station's non-verify marker).
    bool SkipVerify = false;
    // The reference bootloader images an AVR head read compares the unit's bootloader with,
    // as the front end reads them (empty: none, the check passes).
    ReferenceImageSource ReferenceImages;
    // Called on the worker thread with each phase text a job shows (optional; a terminal
    // front end prints them, tests record them).
    std::function<void(const char*)> PhaseTrace;

private:
    friend class LinkTestAccess;

    // --- Worker (worker thread) ---------------------------------------------------------
    void ResetLinkState();
    int WorkerMain();
    void TryConnect();
    void KeepAlive();
    // One pass of the job dispatcher (worker thread, while JobPending is 1).
    void DispatchJob();

    // --- Device head (worker thread) --------------------------------------------------
    // 0 success; 1 a command failed, the head table is empty or corrupted, or the page
    // size could not be measured; 3 the AVR bootloader differs from its reference images;
    // kHeadRateRefused the port cannot run the rate of SpeedCode (the unit stays at its
    // rate); kHeadRateSilent the unit did not answer at that rate (nor, when its answer to
    // the speed command was lost, at the old one; the port is back at kOpenBaud, the rate a
    // unit starts at).
    static constexpr int kHeadRateRefused = 4;
    static constexpr int kHeadRateSilent = 5;
    int ReadDeviceHead();
    // 0 when PageSize was measured over the link; 1 when a command failed or the
    // measurement was inconsistent.
    int ProbePageSize();

    // --- Job steps (worker thread): 0 success, 1 communication failure, -1 mismatch ----
    int MarkBootSign();
    int UploadImage();
    int VerifyByReadback();
    int VerifyByCrc();
    int LockProcessor();
    int FinishBoot();
    int DownloadImage();
    int EeDownloadStep();
    int EeUploadStep();

    // Handshake and job internals.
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
    int PostJob(LinkJob code, const std::function<void()>& storeArguments);
    int WaitForJob();
    void SetWeights(const ProgressWeights& weights);
    bool ClaimJobPhase(int from, int to);
    void EndJob(int result, std::string_view detail, std::string_view text);
    bool StepOutcome(int result, const char* failureText);
    // False when the job was taken away meanwhile.
    bool AdvancePhase(int next);
    // Takes the pending job away if its JobPhase is between 0 and lastPhase; true when this
    // call took it (its block is then the caller's to finish).
    bool CutJob(int lastPhase);
    void ShowPhase(const char* text);
    bool RunHeadPhase();
    void RunShortJob(LinkJob code);
    int RunWriteBlockJob();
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
    // Runs command under timeoutMs when the unit's protocol row CommitsWrites, else as it is.
    int PacedWhenCommitting(std::uint32_t timeoutMs, const std::function<int()>& command);
    // kCmdPrepare with kPrepareCommit, under kCommitTimeoutMs.
    int CommitWrites();
    int OpenDevice(std::string name, int number, const std::filesystem::path& path, int baud);
    void Trace(FrameTraceEvent::Direction dir, FrameTraceEvent::Kind what,
               std::span<const std::uint8_t> bytes) const;
    // Reads the answer the exchange awaits, byte by byte, and drains the line where it says.
    int ReadAnswer();
    int AddressWidth() const;
    void PauseAfterFailure() const;
    void WorkerEnded();
    void ReleaseJobTexts();
    // Wakes the requests waiting for a job: called after JobPending or Connected fell to 0.
    void SignalJobWaiters();

    LineExchange exchange_;
    UploadJobState upload_;
    EeJobState ee_;
    ByteJobState block_;
    FrameTraceSink trace_;
    std::mutex workerLock_;
    std::condition_variable workerDone_;
    bool workerEnded_ = false;
    std::mutex jobWaitLock_;
    std::condition_variable jobWait_;
};

} // namespace tarnwick
