// station: programs units on several ports at once, unattended. One link and worker per
// port; each port's loop identifies the unit that comes, decides with the automatic mode's
// rules (or one directory, or one file), uploads with every check, records, leaves.
#include "cli/commands.h"
#include "cli/station.h"
#include "cli/station_messages.h"
#include "cli/station_notify.h"
#include "cli/station_port.h"
#include "cli/station_web.h"
#include "front/startup/build_version.h"
#include "platform/app_paths.h"
#include "platform/console_interrupt.h"
#include "platform/file_access.h"
#include "platform/ini_file.h"
#include "platform/path_text.h"
#include "platform/port_catalogue.h"

#include <algorithm>
#include <iostream>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace tarnwick::cli {

namespace {

using namespace std::chrono_literals;

// Pause between passes of the main loop, and so roughly the longest delay before it notices a stop
// request or the last port's end.
constexpr auto MainTick = 50ms;
// --all-ports looks at the port map this often for ports that came or went.
constexpr auto PortScanInterval = 500ms;

std::set<std::string> PresentPortNames() {
    std::set<std::string> names;
    for (const PortEntry& entry : ListPorts(PortScan::KnownOnly)) {
        names.insert("COM" + std::to_string(entry.Number));
    }
    return names;
}

struct ServedPort {
    bool Named = false; // given with --port
    std::unique_ptr<StationPort> Loop;
};

StationFirmware FirmwareSource(const StationOptions& options, const SignatureTrust& trust,
                               const StationMessages& messages) {
    StationFirmware::FileReader reader = StationFirmware::SignedReader(trust);
    if (!options.Firmware.empty()) {
        return StationFirmware::OneFile(PathOfUtf8(options.Firmware), std::move(reader));
    }
    if (!options.Directory.empty()) {
        return StationFirmware::OneDirectory(PathOfUtf8(options.Directory), std::move(reader));
    }
    AutoDirectoryTable table = LoadAutoDirectoryTable();
    if (!table.Error.empty()) {
        messages.Say(StationMessage::Warning, table.Error);
    }
    return StationFirmware::Table(std::move(table), std::move(reader));
}

// --listen, or the settings file's "Listen" (section "STATION") when it is not given.
std::string ListenSetting(const StationOptions& options) {
    if (!options.Listen.empty()) {
        return options.Listen;
    }
    // A missing entry gives the empty default, which RunStation takes as no web page.
    IniFile settings;
    settings.Load(SettingsFilePath());
    return settings.ReadString("STATION", "Listen", "");
}

// The web side of --listen, serving live; none, with the exit status set, when it cannot.
std::unique_ptr<StationWeb> StartWeb(const std::string& listen,
                                     const std::shared_ptr<StationLive>& live,
                                     const StationMessages& messages, HeartbeatBoard& heartbeats,
                                     int& status) {
    std::string problem;
    const std::optional<ListenAddress> address = ParseListenAddress(listen, problem);
    if (!address) {
        messages.Say(StationMessage::Failure, problem);
        status = ExitUsage;
        return nullptr;
    }
    auto web = std::make_unique<StationWeb>(live, std::string(ProjectVersion()),
                                            std::string(ConfiguredBuildMark()));
    if (auto failure = web->Start(*address, &heartbeats)) {
        messages.Say(StationMessage::Failure, *failure);
        status = 1;
        return nullptr;
    }
    const std::string host =
        address->Host.find(':') != std::string::npos ? "[" + address->Host + "]" : address->Host;
    messages.Say(StationMessage::Notice, "the station's page: http://" + host + ":" +
                                             std::to_string(web->BoundPort()) + "/");
    return web;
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
    // Under the service manager, stderr's lines carry their priority for the journal. They
    // never wait for stdout (whose reader may have stopped): every unit's line is flushed.
    std::cerr.tie(nullptr);
    const StationMessages messages(std::cerr, IsJournalStream(STDERR_FILENO));
    if (options.Ports.empty() && !options.AllPorts) {
        messages.Say(StationMessage::Failure,
                     "give the ports with --port (repeated) or --all-ports");
        return ExitUsage;
    }
    if (!options.Firmware.empty() &&
        !std::filesystem::is_regular_file(PathOfUtf8(options.Firmware))) {
        messages.Say(StationMessage::Failure, "Can't open file ! " + options.Firmware);
        return ExitUsage;
    }
    StationFirmware firmware =
        FirmwareSource(options, ReadSignatureTrust(unitOptions.Signatures), messages);
    HeartbeatBoard heartbeats;
    StationNotifier notifier(heartbeats, messages);
    StationDisplay display;
    display.StatusLines = StandardErrorIsTerminal();
    // Plain lines on a terminal would land inside the redrawn status lines.
    display.PlainLines = !options.Json && !StandardOutputIsTerminal();
    display.Columns = StandardErrorColumns;
    if (notifier.Active()) {
        display.Totals = [&notifier](const std::string& totals) { notifier.Status(totals); };
    }
    std::unique_ptr<StationWeb> web;
    if (const std::string listen = ListenSetting(options); !listen.empty()) {
        display.Live = std::make_shared<StationLive>(std::chrono::system_clock::now());
        int status = 0;
        web = StartWeb(listen, display.Live, messages, heartbeats, status);
        if (!web) {
            return status;
        }
    }
    const std::shared_ptr<StationLive> live = display.Live;
    Station station(options, std::move(firmware), std::cout, messages, std::move(display),
                    heartbeats);

    // Every port the station serves, each with the loop serving it now. A port that went is
    // served again by a fresh loop once its name leads to a device again; while it is away a
    // port named with --port stays shown as gone, one of --all-ports is let go when the map
    // no longer lists it.
    std::list<ServedPort> ports;
    auto serve = [&](const std::string& name, bool named) {
        if (std::any_of(ports.begin(), ports.end(),
                        [&](const ServedPort& port) { return port.Loop->Name() == name; })) {
            return;
        }
        ports.push_back({named, std::make_unique<StationPort>(name, station)});
        ports.back().Loop->Start();
    };
    for (const std::string& name : options.Ports) {
        serve(name, true);
    }
    auto nextScan = std::chrono::steady_clock::now();
    bool stopped = false;
    bool ready = false;
    for (;;) {
        if (ConsoleInterrupted() && !stopped) {
            stopped = true;
            notifier.Stopping();
            station.RequestStop();
        }
        const bool serving = !stopped && !options.Once && !station.CountReached();
        const auto now = std::chrono::steady_clock::now();
        if (options.AllPorts && serving && now >= nextScan) {
            nextScan = now + PortScanInterval;
            for (const std::string& name : PresentPortNames()) {
                serve(name, false);
            }
        }
        for (auto it = ports.begin(); serving && it != ports.end();) {
            StationPort& loop = *it->Loop;
            if (loop.Back()) {
                const std::string name = loop.Name();
                it->Loop = std::make_unique<StationPort>(name, station, true, loop.BusyNode());
                it->Loop->Start();
            } else if (loop.Done() && !it->Named && !loop.NodeNow()) {
                station.ForgetPort(loop.Name());
                it = ports.erase(it);
                continue;
            }
            ++it;
        }
        // Ready once every port has its link open and looks for units (or has ended).
        if (!ready && std::all_of(ports.begin(), ports.end(), [&](const auto& port) {
                return port.Loop->Done() || heartbeats.Beaten(port.Loop->Name());
            })) {
            ready = true;
            notifier.Ready(station.TotalsText());
        }
        const bool busy = std::any_of(ports.begin(), ports.end(), [serving](const auto& port) {
            return !port.Loop->Done() || (serving && port.Loop->Away());
        });
        if (!busy && (!serving || !options.AllPorts)) {
            break;
        }
        std::this_thread::sleep_for(MainTick);
    }
    if (!stopped) {
        notifier.Stopping();
    }
    ports.clear();
    if (live) {
        // The page shows the station as stopped before the streams end.
        live->SetRun(LiveRun::Ended);
        web->Stop();
    }
    station.PrintSummary();
    if (stopped) {
        messages.Say(StationMessage::Notice, "stopped: every port's link was ended cleanly");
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
    // Rejects a command line with both --dir and --firmware, so FirmwareSource never has to choose
    // between them.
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
    command->add_option("--listen", station->Listen,
                        "Serve the live page, its JSON and event API and the Prometheus "
                        "metrics on [ADDR:]PORT (a bare port: 127.0.0.1), read-only");
    // RunStation gets a copy of the station options, made when the action runs, after parsing has
    // filled them.
    command->callback([&run, &options, station] {
        run.action = [&options, station] { return RunStation(options, *station); };
    });
}

} // namespace tarnwick::cli
