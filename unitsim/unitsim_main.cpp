// tarnwick-unitsim: a simulated ignition unit on a pseudo-terminal, for demos and manual
// tests of the tool. It runs until SIGINT or SIGTERM; SIGUSR1 power-cycles the unit (it
// announces itself again).

#include "front/startup/build_version.h"
#include "front/startup/program_version.h"
#include "unitsim/simulated_unit.h"
#include "unitsim/unit_settings.h"
#include "unitsim/unitsim_options.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace {

using tarnwick::unitsim::SimulatedUnit;

// Builds the whole line in its own stream first, so hex and the zero fill never stick to
// std::cerr. Code 0x68 with data 1 and 10 and a good checksum gives "unit: command 0x68 01 0a".
void PrintCommand(const SimulatedUnit::LoggedCommand& command) {
    std::ostringstream text;
    text << "unit: " << (command.code == 0xBF ? "ping" : "command") << " 0x" << std::hex
         << std::setfill('0') << std::setw(2) << static_cast<int>(command.code);
    // Hex and fill persist in the stream, but setw holds for one output only, so it is repeated
    // for each byte. Ten data bytes print as the first eight and " ..".
    for (std::size_t i = 0; i < command.data.size() && i < 8; ++i) {
        text << ' ' << std::setw(2) << static_cast<int>(command.data[i]);
    }
    text << (command.data.size() > 8 ? " .." : "")
         << (command.checksumGood ? "" : " (bad checksum)") << (command.nacked ? " NACK" : "");
    std::cerr << text.str() << "\n";
}

// Returns 2 for options that cannot be used, 1 when loading, starting, registering the port or
// saving fails, and 0 after a normal end, which includes a line closed by a fault.
int Run(int argc, char** argv) {
    CLI::App app{"Simulated ignition unit: a bootloader on a pseudo-terminal", "tarnwick-unitsim"};
    app.set_version_flag("--version",
                         tarnwick::VersionText("tarnwick-unitsim", tarnwick::ProjectVersion(),
                                               tarnwick::ConfiguredBuildMark()),
                         "Print the version and the build mark, then exit");
    tarnwick::unitsim::UnitCommandLine line;
    tarnwick::unitsim::AddUnitCommandLine(app, line);
    // The macro returns from Run by itself on a parse error and after --help or --version, so
    // nothing below runs then.
    CLI11_PARSE(app, argc, argv);

    SimulatedUnit::Options options;
    std::string warning;
    // Filled in before BuildUnitOptions gets the same options, so the settings file supplies only
    // the starting value of the key.
    options.scrambleKey = tarnwick::unitsim::ReadScrambleKey(
        tarnwick::unitsim::ToolSettingsFile(), tarnwick::unitsim::kDefaultScrambleKey, warning);
    if (!warning.empty()) {
        std::cerr << "tarnwick-unitsim: " << warning << "\n";
    }
    std::vector<SimulatedUnit::Fault> faults;
    std::vector<std::uint32_t> wrongPages;
    if (std::string problem = BuildUnitOptions(line, options, faults, wrongPages);
        !problem.empty()) {
        std::cerr << "tarnwick-unitsim: " << problem << "\n";
        return 2;
    }

    // The unit's thread inherits this mask, so the signals reach only sigtimedwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    // Must come before Start. Unblocked, SIGUSR1 would end the process by default; blocked, a
    // signal stays pending until the loop fetches it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    SimulatedUnit unit(options);
    // A missing image is no error: the unit starts with the memories its options give, and the
    // save at the end creates the file.
    if (!line.imageFile.empty() && std::filesystem::exists(line.imageFile)) {
        if (std::string error = unit.LoadImage(line.imageFile); !error.empty()) {
            std::cerr << "tarnwick-unitsim: " << error << "\n";
            return 1;
        }
    }
    if (std::string error = unit.Start(); !error.empty()) {
        std::cerr << "tarnwick-unitsim: " << error << "\n";
        return 1;
    }
    // Faults and wrong pages are in place before PowerOn, so they can apply from the unit's first
    // exchange.
    for (const auto& fault : faults) {
        unit.InjectFault(fault);
    }
    for (std::uint32_t page : wrongPages) {
        unit.ReadBackWrongOnce(page);
    }
    // Switched on before the port is announced, so that a tool that opens the port at
    // once finds the unit awake.
    if (line.silent) {
        unit.GoIdle();
    } else {
        unit.PowerOn();
    }
    if (line.comNumber != 0) {
        if (std::string error = unit.RegisterPort(line.comNumber); !error.empty()) {
            std::cerr << "tarnwick-unitsim: " << error << "\n";
            return 1;
        }
        // std::endl flushes, so a script reading the port name through a pipe gets it at once;
        // messages and the log go to std::cerr.
        std::cout << "COM" << line.comNumber << " " << unit.DevicePath() << std::endl;
    } else {
        std::cout << unit.DevicePath() << std::endl;
    }

    std::size_t printed = 0;
    int status = 0;
    for (;;) {
        const timespec tick{0, 100'000'000};
        // Returns -1 after 100 ms without a signal, which matches no case below, so the log and
        // the line's state are still checked about ten times a second.
        const int signal = sigtimedwait(&signals, nullptr, &tick);
        if (line.log) {
            const auto log = unit.CommandLog();
            // printed counts the entries already shown: with 3 printed and 5 in the log, entries 3
            // and 4 follow.
            for (; printed < log.size(); ++printed) {
                PrintCommand(log[printed]);
            }
        }
        if (signal == SIGUSR1) {
            std::cerr << "tarnwick-unitsim: power cycle\n";
            unit.PowerOn();
        } else if (signal == SIGINT || signal == SIGTERM) {
            break;
        }
        if (!unit.Running()) {
            std::cerr << "tarnwick-unitsim: the line was closed (fault)\n";
            break;
        }
    }
    // Stopped before saving, so the image is taken once the unit's run is over.
    unit.Stop();
    if (!line.imageFile.empty()) {
        if (std::string error = unit.SaveImage(line.imageFile); !error.empty()) {
            std::cerr << "tarnwick-unitsim: " << error << "\n";
            status = 1;
        }
    }
    return status;
}

} // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): writing the last message may itself throw
int main(int argc, char** argv) {
    return Run(argc, argv);
}
