#include "link/czutchan.h"

#include "link/jobs/download_job.h"
#include "link/jobs/ee_access.h"
#include "link/jobs/ee_download_job.h"
#include "link/jobs/ee_upload_job.h"
#include "link/jobs/load_byte_job.h"
#include "link/jobs/read_head_job.h"
#include "link/jobs/store_byte_job.h"
#include "link/jobs/upload_job.h"
#include "link/jobs/write_block_job.h"

#include <algorithm>

namespace tarnwick {

namespace {

constexpr int EeAddressSpace = 0x10000;

// EEPROM ranges must fit the transfer buffer and the two address bytes of the EEPROM.
bool EeRangeFits(int address, int count) {
    return address >= 0 && count <= static_cast<int>(EeTransfer::kBufferSize) &&
           static_cast<long long>(address) + std::max(count, 0) <= EeAddressSpace;
}

// The port in use could not be let go: its worker did not stop.
LinkError StillRunningError() {
    return {SerialError{SerialErrorKind::Busy, "the link's worker did not stop"}, {}, {}};
}

} // namespace

CZUTchan::CZUTchan() : worker_(port_, settings_) {
    port_.SetScrambleKey(settings_.ScrambleKey);
}

bool CZUTchan::Configure(LinkSettings settings) {
    if (WorkerRunning()) {
        return false;
    }
    settings_ = std::move(settings);
    port_.SetScrambleKey(settings_.ScrambleKey);
    return true;
}

// The port in use is let go first; a port that fails to open leaves its texts for the front
// ends.
template <typename Open> OpenResult CZUTchan::OpenAfterClosing(Open openPort) {
    if (ClosePort() != StopResult::Stopped) {
        return StillRunningError();
    }
    OpenResult failed = openPort();
    if (failed) {
        worker_.SetErrorTexts(failed->ErrorText, failed->ErrorDetail);
    }
    return failed;
}

OpenResult CZUTchan::OpenPort(int portNumber, int baud) {
    return OpenAfterClosing([&] { return port_.OpenNumbered(portNumber, baud); });
}

OpenResult CZUTchan::OpenPort(std::string_view name, int baud) {
    return OpenAfterClosing([&] { return port_.OpenNamed(name, baud); });
}

OpenResult CZUTchan::AttachPort(std::unique_ptr<SerialTransport> transport,
                                const std::string& name) {
    if (!transport) {
        return LinkError{SerialError{SerialErrorKind::NotFound, "no transport"}, {}, {}};
    }
    if (ClosePort() != StopResult::Stopped) {
        return StillRunningError();
    }
    return port_.Attach(std::move(transport), name);
}

StopResult CZUTchan::ClosePort() {
    if (!port_.IsOpen()) {
        return StopResult::Stopped;
    }
    if (WorkerRunning() && StopWorker() != StopResult::Stopped) {
        return StopResult::StillRunning;
    }
    port_.Close();
    worker_.PortClosed();
    return StopResult::Stopped;
}

StartResult CZUTchan::StartWorker(std::unique_ptr<SerialTransport> transport,
                                  const std::string& name) {
    if (WorkerRunning()) {
        return StartResult::AlreadyRunning;
    }
    if (AttachPort(std::move(transport), name)) {
        return StartResult::NoPort;
    }
    return StartWorker();
}

EeInfo CZUTchan::UnitEeInfo() const {
    return UnitEeInfoOf(Head(), worker_.Connected());
}

PostResult CZUTchan::RequestReadHead() {
    return worker_.Post(std::make_shared<ReadHeadJob>());
}

PostResult CZUTchan::RequestUpload(FirmwareFile firmware) {
    return worker_.Post(std::make_shared<UploadJob>(std::move(firmware)));
}

PostResult CZUTchan::RequestDownload() {
    return worker_.Post(std::make_shared<DownloadJob>());
}

PostResult CZUTchan::RequestEeDownload(int address, int count) {
    if (!EeRangeFits(address, count)) {
        return PostResult::BadArguments;
    }
    return worker_.Post(std::make_shared<EeDownloadJob>(address, count));
}

PostResult CZUTchan::RequestEeUpload(int address, int count, FileContents file) {
    if (!EeRangeFits(address, count)) {
        return PostResult::BadArguments;
    }
    return worker_.Post(std::make_shared<EeUploadJob>(address, count, std::move(file)));
}

LoadedByte CZUTchan::RequestLoadByte(int address) {
    const auto job = std::make_shared<LoadByteJob>(address);
    LoadedByte loaded;
    loaded.Result = worker_.PostAndWait(job);
    if (loaded.Result == WaitResult::Succeeded) {
        loaded.Value = job->Value();
    }
    return loaded;
}

WaitResult CZUTchan::RequestStoreByte(int address, int value) {
    return worker_.PostAndWait(std::make_shared<StoreByteJob>(address, value));
}

WaitResult CZUTchan::RequestWriteBlock(int address, std::span<const std::uint8_t> data) {
    if (address < 0 || data.size() > WriteBlockJob::kMaxBlock) {
        return WaitResult::BadArguments;
    }
    return worker_.PostAndWait(std::make_shared<WriteBlockJob>(address, data));
}

} // namespace tarnwick
