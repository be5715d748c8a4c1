// ports: the port map, one line per entry: COM number, device, present or absent.
#include "cli/commands.h"
#include "cli/unit_session.h"
#include "platform/app_paths.h"
#include "platform/port_map.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <vector>

namespace tarnwick::cli {

namespace {

struct PortLine {
    int Number = 0;
    // The link target as stored in the port map; empty when the entry cannot be read as a symbolic
    // link.
    std::string Device;
    bool Present = false;
};

// Goes through the port map's folder rather than the result of ListPorts, so an entry whose device
// is unplugged is still listed, as absent. ListPorts has to run first: a device it registers is
// then found by the folder walk.
std::vector<PortLine> PortLines() {
    // Listing registers real serial devices seen for the first time, as the window does.
    std::set<int> present;
    for (const PortEntry& entry : ListPorts()) {
        present.insert(entry.Number);
    }
    std::vector<PortLine> lines;
    std::error_code ec;
    // With the error code, a folder that is missing or cannot be opened gives an empty walk
    // instead of an exception.
    for (const auto& item : std::filesystem::directory_iterator(PortMapFolder(), ec)) {
        // Zero marks a name that is not a port entry, such as some other file in the folder.
        const int number = PortNumberOfEntryName(item.path().filename().string());
        if (number == 0) {
            continue;
        }
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(item.path(), linkError);
        lines.push_back(
            {number, linkError ? std::string() : target.string(), present.count(number) != 0});
    }
    // A directory walk has no defined order. Sorting by number, not by name, puts COM2 before
    // COM10.
    std::sort(lines.begin(), lines.end(),
              [](const PortLine& a, const PortLine& b) { return a.Number < b.Number; });
    return lines;
}

int RunPorts(const UnitOptions& options) {
    const auto lines = PortLines();
    if (options.Json) {
        nlohmann::ordered_json ports = nlohmann::ordered_json::array();
        for (const auto& line : lines) {
            ports.push_back({{"Port", "COM" + std::to_string(line.Number)},
                             {"Number", line.Number},
                             {"Device", line.Device},
                             {"Present", line.Present}});
        }
        nlohmann::ordered_json result = {{"Command", "ports"},
                                         {"ExitStatus", 0},
                                         {"PortMap", PortMapFolder().string()},
                                         {"Ports", ports}};
        // Indent -1 keeps the result on one line. A device path can hold bytes that are not UTF-8,
        // on which dump would throw by default; the replace handler writes a replacement character
        // for them.
        std::cout << result.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << "\n";
        return ExitSuccess;
    }
    for (const auto& line : lines) {
        std::cout << "COM" << line.Number << "\t" << line.Device << "\t"
                  << (line.Present ? "present" : "absent") << "\n";
    }
    // An empty map is not a failure: the hint goes to stderr, stdout stays empty and the status is
    // still success.
    if (lines.empty()) {
        std::cerr << "no ports in the port map " << PortMapFolder().string() << "\n";
    }
    return ExitSuccess;
}

} // namespace

void AddPortsCommand(CLI::App& app, TCommandRun& run, UnitOptions& options) {
    auto* command = app.add_subcommand("ports", "List the port map: COM number, device, present");
    command->callback([&run, &options] { run.action = [&options] { return RunPorts(options); }; });
}

} // namespace tarnwick::cli
