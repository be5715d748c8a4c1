// tarnwick-cli station programming K simulated units at once, K = 1, 2, 4, 8: each unit an
// ATmega128 paced at 115200 baud with 4.5 ms page programming, each getting a full image.
// Prints the wall time of all K, its ratio to one unit alone, and the tool's CPU time per
// unit (user + system of the tarnwick-cli process).
//
//   station_bench [max-units]
#include "bench/station_bench_units.h"
#include "unitsim/simulated_unit.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace {

using namespace std::chrono_literals;
using tarnwick::unitsim::SimulatedUnit;
using Clock = std::chrono::steady_clock;

// The defaults stand for a run that did not happen: an early return from RunStation leaves
// exitStatus at -1, which main counts as failed, and wallSeconds at 0.
struct Run {
    int exitStatus = -1;
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

// Starts the units on consecutive COM numbers from firstCom, runs one tool process over all of
// them and waits for it to end. The sims vector owns the units, so they outlive the wait.
Run RunStation(int units, const std::filesystem::path& firmware, int firstCom) {
    std::vector<std::unique_ptr<SimulatedUnit>> sims;
    std::vector<std::string> command = {
        TARNWICK_CLI_PROGRAM, "station", "--once", "--wait", "30", "--firmware", firmware.string()};
    for (int i = 0; i < units; ++i) {
        sims.push_back(std::make_unique<SimulatedUnit>(tarnwick::bench::PacedDci2Unit()));
        const int com = firstCom + i;
        if (!sims.back()->Start().empty() || !sims.back()->RegisterPort(com).empty()) {
            return {};
        }
        sims.back()->PowerOn();
        command.insert(command.end(), {"--port", "COM" + std::to_string(com)});
    }
    // The pointers in argv point into the strings of command, so command must not change from here
    // until the spawn.
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (auto& arg : command) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the tool's standard output is dropped, which keeps the table on ours readable; its
    // error messages still come through.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Run run;
    const auto start = Clock::now();
    pid_t pid = -1;
    // posix_spawn searches no PATH, so the program must be given as a path. environ hands on the
    // folder variables that PrepareStationFolder set in this process.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return run;
    }
    int status = 0;
    struct rusage usage {};
    // wait4 gives the usage of this one child, where getrusage with RUSAGE_CHILDREN would add in
    // the runs before it.
    if (::wait4(pid, &status, 0, &usage) != pid) {
        return run;
    }
    run.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A tool ended by a signal has no exit code and counts as -1.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    for (auto& sim : sims) {
        sim->Stop();
    }
    return run;
}

} // namespace

int main(int argc, char** argv) {
    const int maxUnits = argc > 1 ? std::atoi(argv[1]) : 8;
    const auto dir =
        std::filesystem::temp_directory_path() / ("station_bench_" + std::to_string(::getpid()));
    const std::filesystem::path firmware = tarnwick::bench::PrepareStationFolder(dir);
    if (firmware.empty()) {
        (void)std::fprintf(stderr, "%s: cannot write the firmware in %s\n", argv[0], dir.c_str());
        return 1;
    }
    (void)std::printf("units  wall s  ratio to 1  CPU s per unit  exit\n");
    double alone = 0;
    int com = 1;
    int failed = 0;
    for (int units = 1; units <= maxUnits; units *= 2) {
        const Run run = RunStation(units, firmware, com);
        // Each run gets COM numbers not used before: with the default of 8 units, COM1, then COM2
        // to COM3, COM4 to COM7 and COM8 to COM15.
        com += units;
        if (units == 1) {
            alone = run.wallSeconds;
        }
        (void)std::printf("%5d  %6.2f  %10.3f  %14.3f  %4d\n", units, run.wallSeconds,
                          alone > 0 ? run.wallSeconds / alone : 0.0, run.cpuSeconds / units,
                          run.exitStatus);
        (void)std::fflush(stdout);
        failed += run.exitStatus != 0 ? 1 : 0;
    }
    std::filesystem::remove_all(dir);
    return failed == 0 ? 0 : 1;
}
