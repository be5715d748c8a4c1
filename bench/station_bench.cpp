// tarnwick-cli station programming K simulated units at once, K = 1, 2, 4, 8: each unit an
// ATmega128 paced at 115200 baud with 4.5 ms page programming, each getting a full image.
// Prints the wall time of all K, its ratio to one unit alone, and the tool's CPU time per
// unit (user + system of the tarnwick-cli process). Then 4 such units beside a fifth port
// whose unit vanishes in the middle of its upload three times, a new pseudo-terminal coming
// under its name each time: their mean job time against the same 4 alone.
//
//   station_bench [max-units]
#include "bench/station_bench_units.h"
#include "unitsim/simulated_unit.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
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

std::unique_ptr<SimulatedUnit> StartUnit(int com, const SimulatedUnit::Options& options) {
    auto sim = std::make_unique<SimulatedUnit>(options);
    if (!sim->Start().empty() || !sim->RegisterPort(com).empty()) {
        return nullptr;
    }
    sim->PowerOn();
    return sim;
}

// tarnwick-cli station with args and a --port for each of coms, its stdout into out.
pid_t SpawnStation(const std::vector<std::string>& args, const std::vector<int>& coms,
                   const std::filesystem::path& out) {
    std::vector<std::string> command = {TARNWICK_CLI_PROGRAM, "station", "--wait", "30"};
    command.insert(command.end(), args.begin(), args.end());
    for (const int com : coms) {
        command.insert(command.end(), {"--port", "COM" + std::to_string(com)});
    }
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (auto& arg : command) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

Run WaitForStation(pid_t pid, Clock::time_point start) {
    Run run;
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) {
        return run;
    }
    run.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return run;
}

Run RunStation(int units, const std::filesystem::path& firmware, int firstCom) {
    std::vector<std::unique_ptr<SimulatedUnit>> sims;
    std::vector<int> coms;
    for (int i = 0; i < units; ++i) {
        sims.push_back(StartUnit(firstCom + i, tarnwick::bench::PacedDci2Unit()));
        if (!sims.back()) {
            return {};
        }
        coms.push_back(firstCom + i);
    }
    const auto start = Clock::now();
    return WaitForStation(
        SpawnStation({"--once", "--firmware", firmware.string()}, coms, "/dev/null"), start);
}

// The mean "Seconds" of the programmed units on ports other than skip in the station's JSON
// lines.
double MeanProgrammedSeconds(const std::filesystem::path& lines, const std::string& skip) {
    std::ifstream in(lines);
    double sum = 0;
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        const std::size_t seconds = line.find("\"Seconds\":");
        if (line.find("\"Port\":\"" + skip + "\"") != std::string::npos ||
            line.find("\"Outcome\":\"programmed\"") == std::string::npos ||
            seconds == std::string::npos) {
            continue;
        }
        sum += std::strtod(line.c_str() + seconds + 10, nullptr);
        ++count;
    }
    return count > 0 ? sum / count : 0;
}

// units paced units and, beside them, a port whose unit vanishes in the middle of its upload,
// churns times, each time with a new pseudo-terminal under its name. The programmed units'
// mean job time; the exit status of the station, which ends at --count.
std::pair<double, int> BesideAPortThatGoes(int units, int churns,
                                           const std::filesystem::path& firmware, int firstCom,
                                           const std::filesystem::path& dir) {
    std::vector<std::unique_ptr<SimulatedUnit>> sims;
    std::vector<int> coms;
    for (int i = 0; i < units; ++i) {
        sims.push_back(StartUnit(firstCom + i, tarnwick::bench::PacedDci2Unit()));
        if (!sims.back()) {
            return {0, -1};
        }
        coms.push_back(firstCom + i);
    }
    SimulatedUnit::Options vanishing = tarnwick::bench::PacedDci2Unit();
    SimulatedUnit::Fault vanish;
    vanish.kind = SimulatedUnit::FaultKind::Disappear;
    vanish.code = 0x68; // the second page written
    vanish.occurrence = 2;
    const int churnCom = firstCom + units;
    std::unique_ptr<SimulatedUnit> churning;
    if (churns > 0) {
        churning = StartUnit(churnCom, vanishing);
        if (!churning) {
            return {0, -1};
        }
        churning->InjectFault(vanish);
        coms.push_back(churnCom);
    }
    const std::filesystem::path out = dir / "beside.jsonl";
    const pid_t pid = SpawnStation(
        {"--json", "--count", std::to_string(units + churns), "--firmware", firmware.string()},
        coms, out);
    for (int churn = 1; churn < churns && pid > 0; ++churn) {
        while (churning->Running()) {
            std::this_thread::sleep_for(10ms);
        }
        std::unique_ptr<SimulatedUnit> next = StartUnit(churnCom, vanishing);
        if (!next) {
            break;
        }
        next->InjectFault(vanish);
        churning = std::move(next);
    }
    const Run run = WaitForStation(pid, Clock::now());
    return {MeanProgrammedSeconds(out, "COM" + std::to_string(churnCom)), run.exitStatus};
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
    // The same units beside a port that goes and comes back: their jobs take as long. The
    // station ends with 1 there, for the vanished units.
    constexpr int kBeside = 4;
    constexpr int kChurns = 3;
    (void)std::printf("\n%d units beside a port that went and came back: mean job time\n", kBeside);
    (void)std::printf("went  job s   ratio to none  exit\n");
    double quiet = 0;
    for (const int churns : {0, kChurns}) {
        const auto [seconds, exitStatus] = BesideAPortThatGoes(kBeside, churns, firmware, com, dir);
        com += kBeside + 1;
        if (churns == 0) {
            quiet = seconds;
        }
        (void)std::printf("%4d  %6.2f  %13.3f  %4d\n", churns, seconds,
                          quiet > 0 ? seconds / quiet : 0.0, exitStatus);
        (void)std::fflush(stdout);
        failed += seconds == 0 || exitStatus != (churns > 0 ? 1 : 0) ? 1 : 0;
    }
    std::filesystem::remove_all(dir);
    return failed == 0 ? 0 : 1;
}
