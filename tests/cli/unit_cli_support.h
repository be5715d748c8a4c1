#pragma once

#include "tests/support/run_program.h"
#include "tests/support/temp_folder.h"
#include "unitsim/simulated_unit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnwick::cli_test {

using Bytes = std::vector<std::uint8_t>;
using unitsim::SimulatedUnit;

// The COM number the simulated unit takes in the test's private port map.
inline constexpr int UnitCom = 7;

// A simulated unit registered as COM7 in a private port map, with private settings,
// state (records) and station folders, and the tarnwick-cli program run against it.
class UnitCliTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // An ATmega128 unit of hardware key 0x1010 (DCI-2 Twin), customer version 5, locked
    // (lock byte 0xFC) with the fuses it needs.
    static SimulatedUnit::Options LockedDci2();
    void StartUnit(SimulatedUnit::Options options);

    // Runs tarnwick-cli with the port and a short wait put in front of args.
    test::TProgramRun Cli(const std::vector<std::string>& args, bool withPort = true);
    // Starts tarnwick-cli without waiting; its output goes to files in the folder.
    pid_t StartCli(const std::vector<std::string>& args);
    // Waits for a started program; its exit status, -1 for no normal exit.
    static int WaitFor(pid_t pid);

    std::filesystem::path File(const std::string& name) const { return folder_ / name; }
    std::filesystem::path RecordsFile() const;
    // The lines of the record file.
    std::vector<std::string> Records() const;
    // The sample firmware copied under a name that fits the unit (a version mark, the
    // DCI-2 pattern and customer 5), or under another name.
    std::filesystem::path SampleFirmware(const std::string& name = "261201A_dci2_5.hex") const;
    // The bytes 0 .. size-1 of a HEX file as srec_cat reads them (0xFF where none).
    Bytes HexBytes(const std::filesystem::path& hex, std::uint32_t size) const;

    test::TTempFolder folder_;
    std::unique_ptr<SimulatedUnit> unit_;
};

} // namespace tarnwick::cli_test
