#pragma once

#include "hexfile/hex_file.h"
#include "link/device_head.h"
#include "link/ee_info.h"
#include "link/firmware_file.h"
#include "link/frame_trace.h"
#include "link/job_codes.h"
#include "link/job_outcome.h"
#include "link/job_progress.h"
#include "link/link_results.h"
#include "link/link_settings.h"
#include "link/link_state.h"
#include "link/link_unit.h"
#include "link/link_worker.h"
#include "link/port_exchange.h"
#include "platform/file_contents.h"
#include "platform/serial_transport.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick {

// The link to a unit's bootloader, as front ends see it: the port (PortExchange), the worker
// that finds the unit and runs the jobs (LinkWorker) with the bootloader's command primitives
// under it, and one request per job, each of which posts a job object (link/jobs/). The link
// serves one front end at a time: the window or the command-line tool.
//
// Threads: the front end's thread opens and closes the port, configures the link and starts
// and stops the worker; while the worker runs it alone uses the port.
class CZUTchan {
public:
    static constexpr int kOpenBaud = tarnwick::kOpenBaud;
    static constexpr int kStopDeadlineMs = LinkWorker::kStopDeadlineMs;
    static constexpr std::size_t kEeBufferSize = EeTransfer::kBufferSize;

    CZUTchan();
    CZUTchan(const CZUTchan&) = delete;
    CZUTchan& operator=(const CZUTchan&) = delete;
    ~CZUTchan() = default; // stops the worker; does not close the port

    // COM portNumber of the port map, or a port as a user names it ("COM7", "com7", "7", or a
    // device path): nothing when opened, else why not (also in ErrorText and ErrorDetail;
    // Port().PortError keeps the kind of failure). AttachPort takes an open transport (an
    // in-memory pipe).
    OpenResult OpenPort(int portNumber, int baud = kOpenBaud);
    OpenResult OpenPort(std::string_view name, int baud = kOpenBaud);
    OpenResult AttachPort(std::unique_ptr<SerialTransport> transport, const std::string& name);
    // StillRunning: the worker could not be stopped, the port stays open.
    StopResult ClosePort();
    LinkPort Port() const { return port_.Description(); }

    // False while the worker runs (nothing changed).
    bool Configure(LinkSettings settings);
    const LinkSettings& Settings() const { return settings_; }
    // Every frame, acknowledge and raw byte from now on also goes to sink (empty: none).
    void SetFrameTrace(FrameTraceSink sink) { port_.SetFrameTrace(std::move(sink)); }

    // The second form attaches transport as the port first.
    StartResult StartWorker() { return worker_.Start(); }
    StartResult StartWorker(std::unique_ptr<SerialTransport> transport, const std::string& name);
    // StillRunning: the worker did not end within kStopDeadlineMs.
    StopResult StopWorker() { return worker_.Stop(); }
    bool WorkerRunning() const { return worker_.Running(); }
    // Waits up to timeout for the worker to find the unit; true when connected.
    bool WaitForConnection(std::chrono::milliseconds timeout) {
        return worker_.WaitForConnection(timeout);
    }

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
    bool WithdrawJob() { return worker_.Withdraw(); }
    // Waits up to timeout for the pending job to end; true when no job is pending.
    bool WaitForJobEnd(std::chrono::milliseconds timeout) { return worker_.WaitForJobEnd(timeout); }
    // Per mille of the whole job and of its current step.
    JobProgress GetProgress() const { return worker_.Progress(); }
    // The result of the job that ended, read once: JobCode is cleared.
    LinkJobOutcome TakeJobOutcome() { return worker_.TakeOutcome(); }

    LinkState State() const { return worker_.State(); }
    // The unit as the last head read found it, and what it offers of its EEPROM; read them
    // while no job is pending.
    const DeviceHead& Head() const { return worker_.Unit().Head; }
    EeInfo UnitEeInfo() const;
    // The firmware image, sized by every head read, filled by uploads and downloads.
    const THexFile& Image() const { return worker_.Unit().Image; }
    std::span<const std::uint8_t> EeDownloaded() const { return worker_.Unit().Ee.RangeBytes(); }

private:
    friend class LinkTestAccess;
    template <typename Open> OpenResult OpenAfterClosing(Open open);
    LinkSettings settings_;
    PortExchange port_;
    LinkWorker worker_;
};

} // namespace tarnwick
