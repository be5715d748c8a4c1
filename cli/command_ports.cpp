// ports: the port map, one line per entry: COM number, device, present or absent.
#include "cli/commands.h"
#include "cli/unit_command.h"
#include "cli/unit_json.h"
#include "platform/port_catalogue.h"

#include <nlohmann/json.hpp>

#include <iostream>

namespace tarnwick::cli {

namespace {

// Works from the port map alone, without a unit session, and returns success even when the map is
// empty.
int RunPorts(const UnitOptions& options) {
    // Listing registers real serial devices seen for the first time, as the window does.
    const auto lines = CataloguedPorts();
    if (options.Json) {
        // Made an array explicitly so that an empty map prints as [] and not as null, which a
        // default-constructed value would give.
        nlohmann::ordered_json ports = nlohmann::ordered_json::array();
        for (const auto& line : lines) {
            // Port and Number give the same number in two forms, such as "COM3" and 3.
            ports.push_back({{"Port", "COM" + std::to_string(line.Number)},
                             {"Number", line.Number},
                             {"Device", line.Device},
                             {"Present", line.Present}});
        }
        nlohmann::ordered_json result = {{"Command", "ports"},
                                         {"ExitStatus", 0},
                                         {"PortMap", PortCatalogueLocation()},
                                         {"Ports", ports}};
        WriteJsonLine(std::cout, result);
        return ExitSuccess;
    }
    // Tabs separate the three fields, so a script can split a line even if the device text
    // contains spaces.
    for (const auto& line : lines) {
        std::cout << "COM" << line.Number << "\t" << line.Device << "\t"
                  << (line.Present ? "present" : "absent") << "\n";
    }
    // The note goes to stderr, leaving stdout empty for a script that counts lines; the JSON
    // branch has returned by now and shows an empty list instead.
    if (lines.empty()) {
        std::cerr << "no ports in the port map " << PortCatalogueLocation() << "\n";
    }
    return ExitSuccess;
}

} // namespace

void AddPortsCommand(CLI::App& app, TCommandRun& run, UnitOptions& options) {
    auto* command = app.add_subcommand("ports", "List the port map: COM number, device, present");
    command->callback([&run, &options] { run.action = [&options] { return RunPorts(options); }; });
}

} // namespace tarnwick::cli
