#include "platform/linux/port_map.h"

#include "platform/app_paths.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

fs::path Canonical(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    return error ? fs::path() : resolved;
}

// A ttyS port that the kernel knows but that has no UART behind it reports type 0.
bool UartExists(const fs::path& sysEntry) {
    std::ifstream typeFile(sysEntry / "type");
    int type = 0;
    return static_cast<bool>(typeFile >> type) && type != 0;
}

// Stable names of devices, keyed by the device they lead to.
std::vector<std::pair<fs::path, fs::path>> StableNames(const fs::path& folder) {
    std::vector<std::pair<fs::path, fs::path>> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        fs::path target = Canonical(entry.path());
        if (!target.empty()) {
            names.emplace_back(target, entry.path());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Where an entry of the map leads: its literal target (absolute) and, when that
// resolves, the device itself.
struct EntryTarget {
    fs::path Literal;
    fs::path Resolved;
};

EntryTarget TargetOf(const fs::path& entry) {
    EntryTarget target;
    std::error_code error;
    fs::path literal = fs::read_symlink(entry, error);
    if (!error) {
        target.Literal = literal.is_absolute() ? literal : entry.parent_path() / literal;
    }
    target.Resolved = Canonical(entry);
    return target;
}

std::set<int> UsedNumbers(const fs::path& folder, std::vector<EntryTarget>* targets) {
    std::set<int> used;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        int number = PortNumberOfEntryName(entry.path().filename().string());
        if (number != 0) {
            used.insert(number);
            if (targets != nullptr) {
                targets->push_back(TargetOf(entry.path()));
            }
        }
    }
    return used;
}

} // namespace

fs::path PortMapFolder() {
    std::string value = EnvironmentText("TARNWICK_PORT_DIR");
    return value.empty() ? ConfigFolder() / "ports" : fs::path(value);
}

fs::path PortMapEntry(const fs::path& folder, int number) {
    return folder / ("COM" + std::to_string(number));
}

fs::path PortMapEntry(int number) {
    return PortMapEntry(PortMapFolder(), number);
}

int PortNumberOfEntryName(std::string_view name) {
    // Entries are written "COM<n>"; a user may type the number in any case.
    return StartsWith(name, "COM") ? PortNumberOfName(name) : 0;
}

std::vector<int> RegisterSerialDevices(const fs::path& folder, const SerialDeviceRoots& roots) {
    std::vector<int> given;
    std::vector<EntryTarget> known;
    std::set<int> used = UsedNumbers(folder, &known);
    const auto stable = StableNames(roots.StableNames);

    std::vector<std::string> ttys;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(roots.SysClassTty, error)) {
        std::string name = entry.path().filename().string();
        std::error_code missing;
        // Only ttys with hardware behind them have a "device" entry: consoles and
        // pseudo-terminals have none.
        if (!fs::exists(fs::symlink_status(entry.path() / "device", missing))) {
            continue;
        }
        if (StartsWith(name, "ttyS") && !UartExists(entry.path())) {
            continue;
        }
        ttys.push_back(name);
    }
    std::sort(ttys.begin(), ttys.end());

    for (const auto& name : ttys) {
        fs::path node = roots.Dev / name;
        std::error_code statError;
        if (!fs::is_character_file(node, statError)) {
            continue;
        }
        fs::path device = Canonical(node);
        fs::path linkTo = node;
        for (const auto& [target, stableName] : stable) {
            if (target == device) {
                linkTo = stableName;
                break;
            }
        }
        bool registered = std::any_of(known.begin(), known.end(), [&](const EntryTarget& t) {
            return t.Literal == linkTo || t.Literal == node ||
                   (!device.empty() && t.Resolved == device);
        });
        if (registered) {
            continue;
        }
        int number = 1;
        while (used.count(number) != 0) {
            ++number;
        }
        if (number > kHighestPortNumber) {
            break;
        }
        std::error_code linkError;
        fs::create_symlink(linkTo, PortMapEntry(folder, number), linkError);
        if (linkError) {
            continue;
        }
        used.insert(number);
        known.push_back({linkTo, device});
        given.push_back(number);
    }
    return given;
}

std::vector<PortEntry> PresentPorts(const fs::path& folder) {
    std::vector<PortEntry> ports;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        int number = PortNumberOfEntryName(entry.path().filename().string());
        std::error_code statError;
        if (number != 0 && fs::is_character_file(entry.path(), statError)) {
            ports.push_back({number, Canonical(entry.path())});
        }
    }
    std::sort(ports.begin(), ports.end(),
              [](const PortEntry& a, const PortEntry& b) { return a.Number < b.Number; });
    return ports;
}

bool AddPortLink(const fs::path& folder, int number, const fs::path& device, std::string& reason) {
    if (number < 1 || number > kHighestPortNumber) {
        reason = "COM number out of range";
        return false;
    }
    std::error_code error;
    fs::create_directories(folder, error);
    fs::path entry = PortMapEntry(folder, number);
    if (fs::exists(fs::symlink_status(entry, error))) {
        if (TargetOf(entry).Literal == device) {
            return true;
        }
        reason = entry.string() + " exists already";
        return false;
    }
    fs::create_symlink(device, entry, error);
    if (error) {
        reason = error.message();
        return false;
    }
    return true;
}

void RemovePortLink(const fs::path& folder, int number, const fs::path& device) {
    fs::path entry = PortMapEntry(folder, number);
    if (TargetOf(entry).Literal == device) {
        std::error_code error;
        fs::remove(entry, error);
    }
}

} // namespace tarnwick
