#pragma once

#include "link/job_codes.h"
#include "platform/serial_types.h"

#include <filesystem>
#include <string>

namespace tarnwick {

// A look at the link's connection and job block, taken at one moment (CZUTchan::State).
struct LinkState {
    bool Connected = false;
    // The port's device has vanished (an adapter pulled, a pseudo-terminal closed): the link
    // has dropped the connection and ended any job, and does nothing more on that port until
    // it is closed.
    bool PortGone = false;
    bool JobPending = false;
    // The job posted last; None once its outcome was taken (TakeJobOutcome).
    LinkJob JobCode = LinkJob::None;
    int JobPhase = 0;
    // How the job that ended last ended, and the exchange's result beside a failure that
    // carries one.
    JobEnd JobResult = JobEnd::None;
    int JobExchange = 0;
    // Retries of the step under way (an upload's page writes, an EEPROM range).
    int StepRetries = 0;
    // The phase text a front end shows while the job runs.
    std::string PhaseText;
    std::string ErrorText;
    std::string ErrorDetail;

    // The number records show for JobResult.
    int JobResultNumber() const { return tarnwick::JobResultNumber(JobResult, JobExchange); }
};

// The port as it was opened: its COM number (0 for a device path or an attached transport),
// its name as the user knows it ("COM7", or the device path given), the device behind it with
// symbolic links resolved (empty for an attached transport), and why the last open failed
// (kind None after a successful one).
struct LinkPort {
    int PortNumber = 0;
    std::string PortName;
    std::filesystem::path PortDevice;
    SerialError PortError;
};

} // namespace tarnwick
