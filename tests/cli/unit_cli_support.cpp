/*
 * Runs the command-line program against one simulated unit and gives tests its results as exit
 * data, record lines and firmware bytes. SetUp redirects the program's folders into the test's own
 * folder, where the records, started output and firmware copies are then found. StartUnit must
 * come before a command that needs the unit, and TearDown stops it.
 */
#include "unit_cli_support.h"

#include "tests/support/run_cli.h"
#include "tests/support/unit_fixture_parts.h"

#include <fstream>

namespace tarnwick::cli_test {

void UnitCliTest::SetUp() {
    test::UsePrivateFolders(folder_.Path());
}

// unit_ is empty in tests that never started a unit.
void UnitCliTest::TearDown() {
    if (unit_) {
        unit_->Stop();
    }
}

SimulatedUnit::Options UnitCliTest::LockedDci2() {
    return test::LockedDci2Unit();
}

// The port is registered before power-on, so the unit is reachable from its first moment. A failed
// assertion leaves only this function.
void UnitCliTest::StartUnit(SimulatedUnit::Options options) {
    unit_ = std::make_unique<SimulatedUnit>(std::move(options));
    ASSERT_EQ(unit_->Start(), "");
    ASSERT_EQ(unit_->RegisterPort(UnitCom), "");
    unit_->PowerOn();
}

namespace {

// args with the unit's port and a short wait in front.
std::vector<std::string> OnTheUnitsPort(const std::vector<std::string>& args) {
    std::vector<std::string> command = {"--port", "COM" + std::to_string(UnitCom), "--wait", "10"};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

} // namespace

test::TProgramRun UnitCliTest::Cli(const std::vector<std::string>& args, bool withPort) {
    return test::Cli(withPort ? OnTheUnitsPort(args) : args);
}

// Returns without waiting; pass the process id to WaitFor for the exit status.
pid_t UnitCliTest::StartCli(const std::vector<std::string>& args) {
    return test::StartProgram(test::CliCommand(OnTheUnitsPort(args)),
                              (folder_ / "started.out").string(),
                              (folder_ / "started.err").string());
}

int UnitCliTest::WaitFor(pid_t pid) {
    return test::WaitForProgram(pid);
}

std::filesystem::path UnitCliTest::RecordsFile() const {
    return folder_ / "state" / "tarnwick" / "records.jsonl";
}

// Empty if no records file exists yet.
std::vector<std::string> UnitCliTest::Records() const {
    std::ifstream in(RecordsFile());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A copy, so tests may alter it; calling again with the same name restores the sample.
std::filesystem::path UnitCliTest::SampleFirmware(const std::string& name) const {
    auto target = folder_ / name;
    std::filesystem::copy_file(std::filesystem::path(TARNWICK_SAMPLES_DIR) / "261201A_dci2_5.hex",
                               target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

// Crops to addresses below size and fills gaps with 0xFF, so the result has exactly size bytes:
// with size 4 and data only at 1, bytes 0, 2 and 3 are 0xFF.
Bytes UnitCliTest::HexBytes(const std::filesystem::path& hex, std::uint32_t size) const {
    const auto bin = folder_ / (hex.filename().string() + ".bin");
    const auto run = test::RunProgram({"srec_cat", hex.string(), "-intel", "-crop", "0",
                                       std::to_string(size), "-fill", "0xFF", "0",
                                       std::to_string(size), "-o", bin.string(), "-binary"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const std::string bytes = test::ReadFile(bin);
    return Bytes(bytes.begin(), bytes.end());
}

} // namespace tarnwick::cli_test
