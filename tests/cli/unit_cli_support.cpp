#include "unit_cli_support.h"

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::cli_test {

using namespace std::chrono_literals;

void UnitCliTest::SetUp() {
    ::setenv("TARNWICK_PORT_DIR", (folder_ / "ports").c_str(), 1);
    ::setenv("TARNWICK_CONFIG_DIR", (folder_ / "config").c_str(), 1);
    ::setenv("TARNWICK_DRIVE_C", (folder_ / "station").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
    std::filesystem::create_directories(folder_ / "ports");
}

void UnitCliTest::TearDown() {
    if (unit_) {
        unit_->Stop();
    }
}

SimulatedUnit::Options UnitCliTest::LockedDci2() {
    SimulatedUnit::Options options;
    options.identity = unitsim::UnitIdentity::Atmega128();
    options.identity.hwKey = 0x1010;
    options.identity.customerVersion = 5;
    options.identity.fuses = {0x2E, 0xFC, 0xFF, 0xC8};
    options.announceInterval = 20ms;
    return options;
}

void UnitCliTest::StartUnit(SimulatedUnit::Options options) {
    unit_ = std::make_unique<SimulatedUnit>(std::move(options));
    ASSERT_EQ(unit_->Start(), "");
    ASSERT_EQ(unit_->RegisterPort(UnitCom), "");
    unit_->PowerOn();
}

test::TProgramRun UnitCliTest::Cli(const std::vector<std::string>& args, bool withPort) {
    std::vector<std::string> command = {TARNWICK_CLI_PROGRAM};
    if (withPort) {
        command.insert(command.end(), {"--port", "COM" + std::to_string(UnitCom), "--wait", "10"});
    }
    command.insert(command.end(), args.begin(), args.end());
    return test::RunProgram(command);
}

pid_t UnitCliTest::StartCli(const std::vector<std::string>& args) {
    std::vector<std::string> command = {TARNWICK_CLI_PROGRAM, "--port",
                                        "COM" + std::to_string(UnitCom), "--wait", "10"};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : command) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (folder_ / "started.out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder_ / "started.err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int UnitCliTest::WaitFor(pid_t pid) {
    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::filesystem::path UnitCliTest::RecordsFile() const {
    return folder_ / "state" / "tarnwick" / "records.jsonl";
}

std::vector<std::string> UnitCliTest::Records() const {
    std::ifstream in(RecordsFile());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::filesystem::path UnitCliTest::SampleFirmware(const std::string& name) const {
    const auto target = folder_ / name;
    std::filesystem::copy_file(std::filesystem::path(TARNWICK_SAMPLES_DIR) / "261201A_dci2_5.hex",
                               target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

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
