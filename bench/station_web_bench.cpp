// tarnwick-cli station programming K = 4 simulated units (ATmega128 paced at 115200 baud with
// 4.5 ms page programming, each a full image), side by side: without --listen, and with
// --listen while 50 clients read the event stream and one asked for it and never reads.
// Rounds alternate; prints each round's wall time (from the units' power-on to the station's
// end) and the ratio of the medians, with clients to without.
//
//   station_web_bench [rounds]
#include "bench/station_bench_units.h"
#include "tests/support/run_program.h"
#include "tests/support/station_web_client.h"
#include "tests/support/wait_for.h"
#include "unitsim/simulated_unit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tarnwick::unitsim::SimulatedUnit;
using Clock = std::chrono::steady_clock;

constexpr int kUnits = 4;
constexpr int kReaders = 50;

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One run; its wall time in seconds, or a negative number when the station failed.
double RunStation(const std::filesystem::path& dir, const std::filesystem::path& firmware,
                  int firstCom, bool clients) {
    std::vector<std::unique_ptr<SimulatedUnit>> sims;
    // --once ends a station that found no unit within --wait: long enough for the clients to
    // connect first on a busy machine.
    std::vector<std::string> command = {
        TARNWICK_CLI_PROGRAM, "station",        "--once", "--wait", "300",
        "--firmware",         firmware.string()};
    for (int i = 0; i < kUnits; ++i) {
        sims.push_back(std::make_unique<SimulatedUnit>(tarnwick::bench::PacedDci2Unit()));
        if (!sims.back()->Start().empty() || !sims.back()->RegisterPort(firstCom + i).empty()) {
            return -1;
        }
        command.insert(command.end(), {"--port", "COM" + std::to_string(firstCom + i)});
    }
    if (clients) {
        command.insert(command.end(), {"--listen", "127.0.0.1:0"});
    }
    const std::filesystem::path err = dir / "station.err";
    const pid_t pid = tarnwick::test::StartProgram(command, "/dev/null", err.string());
    if (pid <= 0) {
        return -1;
    }
    std::vector<std::unique_ptr<tarnwick::test::EventStreamReader>> readers;
    std::unique_ptr<tarnwick::test::RawConnection> stuck;
    if (clients) {
        int port = 0;
        if (!tarnwick::test::WaitFor(
                [&] {
                    port = tarnwick::test::ListenPortIn(ReadText(err));
                    return port != 0;
                },
                30'000)) {
            return -1;
        }
        stuck = std::make_unique<tarnwick::test::RawConnection>(port);
        (void)stuck->Send("GET /api/events HTTP/1.1\r\nHost: bench\r\n\r\n");
        for (int i = 0; i < kReaders; ++i) {
            readers.push_back(std::make_unique<tarnwick::test::EventStreamReader>(port));
        }
        for (auto& reader : readers) {
            (void)reader->WaitFor("state", 30s);
        }
    } else {
        std::this_thread::sleep_for(1s);
    }
    const auto start = Clock::now();
    for (auto& sim : sims) {
        sim->PowerOn();
    }
    const int status = tarnwick::test::WaitForProgram(pid);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& sim : sims) {
        sim->Stop();
    }
    return status == 0 ? seconds : -1;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("station_web_bench_" + std::to_string(::getpid()));
    const std::filesystem::path firmware = tarnwick::bench::PrepareStationFolder(dir);
    if (firmware.empty()) {
        (void)std::fprintf(stderr, "%s: cannot write the firmware in %s\n", argv[0], dir.c_str());
        return 1;
    }
    (void)std::printf("round  without clients s  with 50 readers and 1 stuck s\n");
    std::vector<double> without;
    std::vector<double> with;
    int com = 1;
    for (int round = 1; round <= rounds; ++round) {
        without.push_back(RunStation(dir, firmware, com, false));
        com += kUnits;
        with.push_back(RunStation(dir, firmware, com, true));
        com += kUnits;
        (void)std::printf("%5d  %17.2f  %29.2f\n", round, without.back(), with.back());
        (void)std::fflush(stdout);
    }
    const bool failed =
        std::any_of(without.begin(), without.end(), [](double s) { return s < 0; }) ||
        std::any_of(with.begin(), with.end(), [](double s) { return s < 0; });
    (void)std::printf("median %16.2f  %29.2f  ratio %.3f\n", Median(without), Median(with),
                      Median(with) / Median(without));
    std::filesystem::remove_all(dir);
    return failed ? 1 : 0;
}
