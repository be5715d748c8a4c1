#pragma once

#include "front/firmware/firmware_read.h"
#include "front/session/download_file.h"
#include "link/czutchan.h"
#include "link/link_test_access.h"
#include "unitsim/simulated_unit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwick::jobs_test {

using Bytes = std::vector<std::uint8_t>;
using unitsim::SimulatedUnit;
using unitsim::UnitFamily;
using unitsim::UnitIdentity;
using unitsim::UnitOptions;
using namespace std::chrono_literals;

// A simulated unit on a pseudo-terminal with the link's worker connected to it, and a
// private folder for the files of a test.
class UnitLinkTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the unit and the worker and waits until the link is connected.
    void Connect(const UnitIdentity& identity);
    void Connect(UnitOptions options);
    // Posts a job with request (which must return 0) and waits for its end; returns
    // JobResult. Fails the test when the job does not end within timeout.
    int RunJob(const std::function<PostResult()>& request, std::chrono::seconds timeout = 60s);
    // RunJob for a download, whose bytes are then written to file as a front end writes them
    // (SaveDownload); returns the result of that outcome, which Saved() keeps.
    int RunDownload(const std::function<PostResult()>& request, const std::filesystem::path& file,
                    std::chrono::seconds timeout = 60s);
    const LinkJobOutcome& Saved() const { return saved_; }
    // The phase texts the worker showed during the last job (each change once).
    std::vector<std::string> Phases() const {
        const std::lock_guard<std::mutex> lock(phaseLock_);
        return phases_;
    }

    std::filesystem::path File(const std::string& name) const { return dir_ / name; }

    std::filesystem::path dir_;
    std::unique_ptr<SimulatedUnit> unit_;
    std::unique_ptr<CZUTchan> link_;
    LinkJobOutcome saved_;
    mutable std::mutex phaseLock_;
    std::vector<std::string> phases_;
};

// Starts a unit with options (announcing every 20 ms), lets prepareUnit set its memories,
// opens a link on it (the scramble key of the options, reference images in referenceFolder,
// then configureLink) with its worker, powers the unit on and waits up to 10 s for the
// connection. Empty text once connected, else what failed.
std::string StartUnitAndLink(UnitOptions options, const std::filesystem::path& referenceFolder,
                             std::unique_ptr<SimulatedUnit>& unit, std::unique_ptr<CZUTchan>& link,
                             const std::function<void(SimulatedUnit&)>& prepareUnit = {},
                             const std::function<void(CZUTchan&)>& configureLink = {});
// Closes the link's port (its worker stops) and stops the unit; either may be absent.
void StopUnitAndLink(std::unique_ptr<SimulatedUnit>& unit, std::unique_ptr<CZUTchan>& link);

// A firmware file as the normal tool reads it for an upload.
inline FirmwareFile ReadFirmware(const std::filesystem::path& file) {
    return ReadFirmwareFile(file, kAppModeNormal);
}
// Intel HEX file of bytes placed at address, written by srec_cat from a binary file.
void WriteHexFile(const std::filesystem::path& hex, const Bytes& bytes, std::uint32_t address = 0);
// The bytes 0 .. size-1 of a HEX file as srec_cat reads it (0xFF where the file has none).
Bytes ReadHexFile(const std::filesystem::path& hex, std::uint32_t size);
Bytes ReadBinary(const std::filesystem::path& file);
void WriteBinary(const std::filesystem::path& file, const Bytes& bytes);
// Bytes of a firmware: a recognisable pattern over count bytes.
Bytes Pattern(std::size_t count, std::uint8_t seed);
// The frame codes of the unit's log.
Bytes Codes(const std::vector<SimulatedUnit::LoggedCommand>& log);

} // namespace tarnwick::jobs_test
