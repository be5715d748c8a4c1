// station: programs units on several ports at once, unattended. One link and worker per
// port; each port's loop identifies the unit that comes, decides with the automatic mode's
// rules (or one directory, or one file), uploads with every check, records, leaves.
#include "cli/commands.h"
#include "cli/station.h"
#include "cli/station_port.h"
#include "platform/app_paths.h"
#include "platform/port_map.h"

#include <algorithm>
#include <iostream>
#include <list>
#include <memory>
#include <set>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::cli {

namespace {

using namespace std::chrono_literals;

constexpr auto MainTick = 50ms;
// --all-ports looks at the port map this often for ports that came or went.
constexpr auto PortScanInterval = 500ms;

std::set<std::string> PresentPortNames() {
    std::set<std::string> names;
    for (const PortEntry& entry : PresentPorts(PortMapFolder())) {
        names.insert("COM" + std::to_string(entry.Number));
    }
    return names;
}

StationFirmware FirmwareSource(const StationOptions& options) {
    if (!options.Firmware.empty()) {
        return StationFirmware::OneFile(options.Firmware);
    }
    if (!options.Directory.empty()) {
        return StationFirmware::OneDirectory(options.Directory);
    }
    AutoDirectoryTable table = LoadAutoDirectoryTable();
    if (!table.Error.empty()) {
        Complain(table.Error);
    }
    return StationFirmware::Table(std::move(table));
}

int RunStation(const UnitOptions& unitOptions, StationOptions options) {
    if (!unitOptions.Port.empty()) {
        options.Ports.insert(options.Ports.begin(), unitOptions.Port);
    }
    options.WaitSeconds = unitOptions.WaitSeconds;
    options.RecordsFile = unitOptions.RecordsFile;
    options.Speed = unitOptions.SpeedBaud;
    options.TraceFile = unitOptions.TraceFile;
    options.Json = options.Json || unitOptions.Json;
    if (options.Ports.empty() && !options.AllPorts) {
        Complain("give the ports with --port (repeated) or --all-ports");
        return ExitUsage;
    }
    if (!options.Firmware.empty() && !std::filesystem::is_regular_file(options.Firmware)) {
        Complain("Can't open file ! " + options.Firmware);
        return ExitUsage;
    }
    StationFirmware firmware = FirmwareSource(options);
    StationDisplay display;
    display.StatusLines = ::isatty(STDERR_FILENO) != 0;
    // Plain lines on a terminal would land inside the redrawn status lines.
    display.PlainLines = !options.Json && ::isatty(STDOUT_FILENO) == 0;
    display.Columns = [] {
        winsize size{};
        return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? int{size.ws_col} : 0;
    };
    Station station(options, std::move(firmware), std::cout, std::cerr, std::move(display));

    std::list<std::unique_ptr<StationPort>> ports;
    std::set<std::string> started;
    auto startPort = [&](const std::string& name) {
        if (!started.insert(name).second) {
            return;
        }
        ports.push_back(std::make_unique<StationPort>(name, station));
        ports.back()->Start();
    };
    for (const std::string& name : options.Ports) {
        startPort(name);
    }
    auto nextScan = std::chrono::steady_clock::now();
    bool stopped = false;
    for (;;) {
        if (StopRequestedByUser() && !stopped) {
            stopped = true;
            station.RequestStop();
        }
        const auto now = std::chrono::steady_clock::now();
        if (options.AllPorts && !stopped && !station.CountReached() && now >= nextScan) {
            nextScan = now + PortScanInterval;
            const std::set<std::string> present = PresentPortNames();
            for (const std::string& name : present) {
                startPort(name);
            }
            // A port that went and ended is served again when it comes back, also when it
            // is back already (an adapter plugged in again under the same name).
            for (auto it = ports.begin(); it != ports.end();) {
                if ((*it)->Done() && ((*it)->Gone() || present.count((*it)->Name()) == 0)) {
                    station.ForgetPort((*it)->Name());
                    started.erase((*it)->Name());
                    it = ports.erase(it);
                } else {
                    ++it;
                }
            }
        }
        const bool allDone =
            std::all_of(ports.begin(), ports.end(), [](const auto& port) { return port->Done(); });
        if (allDone && (stopped || !options.AllPorts || options.Once || station.CountReached())) {
            break;
        }
        std::this_thread::sleep_for(MainTick);
    }
    ports.clear();
    station.PrintSummary();
    if (stopped) {
        Complain("stopped: every port's link was ended cleanly");
        return ExitStopped;
    }
    return station.ExitStatus();
}

} // namespace

void AddStationCommand(CLI::App& app, TCommandRun& run, UnitOptions& options) {
    auto station = std::make_shared<StationOptions>();
    auto* command =
        app.add_subcommand("station", "Program the units on several ports at once, unattended");
    command->add_option("--port", station->Ports,
                        "A port to serve (COM<n> or a device path); may be repeated");
    command->add_flag("--all-ports", station->AllPorts,
                      "Serve every port of the port map, and ports that appear later");
    auto* file = command->add_option("--firmware", station->Firmware,
                                     "Program this file into every unit it fits");
    command
        ->add_option("--dir", station->Directory,
                     "Search this directory for the newest fitting file of every unit")
        ->excludes(file);
    command->add_option("--count", station->Count, "End after this many units in total")
        ->check(CLI::PositiveNumber);
    command->add_flag("--once", station->Once,
                      "End once each port has handled the unit present at the start "
                      "(or found none within --wait)");
    command->add_flag("--json", station->Json, "One JSON object per unit on stdout");
    command->callback([&run, &options, station] {
        run.action = [&options, station] { return RunStation(options, *station); };
    });
}

} // namespace tarnwick::cli
