#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The site override of the automatic-mode directory table, in the config folder.
inline constexpr const char* kAutoDirectoriesFileName = "auto_directories.txt";

// One row of the automatic-mode directory table: where automatic mode looks for the
// firmware of a hardware key (for one customer version, or for all when Customer is -1).
struct AutoDirectoryRow {
    std::uint16_t HwKey = 0;
    int Customer = -1;
    std::string Directory; // ends with "/"
    std::string Extension; // without the dot
};

struct AutoDirectoryTable {
    std::vector<AutoDirectoryRow> Rows;
    std::string Source; // "built-in" or the override file's path
    std::string Error;  // why an override file was not used; empty when none
};

// Reads a table in the format of data/auto_directories.txt. On a problem Rows is empty
// and Error says which line and why.
AutoDirectoryTable ParseAutoDirectoryTable(std::string_view text, std::string_view source);

// The table compiled in from data/auto_directories.txt.
AutoDirectoryTable BuiltInAutoDirectoryTable();

// The table automatic mode uses: the site's auto_directories.txt in configFolder when it
// exists and reads cleanly, otherwise the built-in table. An override that cannot be read
// or has a bad line leaves the built-in table in force and says why in Error, for the
// front end to show.
AutoDirectoryTable LoadAutoDirectoryTable(const std::filesystem::path& configFolder);
// The same for tarnwick::ConfigFolder().
AutoDirectoryTable LoadAutoDirectoryTable();

enum class AutoDirectoryStatus {
    Found,
    KeyNotInTable,    // "...ignition not in automatic database..."
    NoRowForCustomer, // the key has rows for other customer versions: nothing is searched
};

struct AutoDirectoryLookup {
    AutoDirectoryStatus Status = AutoDirectoryStatus::KeyNotInTable;
    std::string Directory;
    std::string Extension;
};

// The row for a unit: its key's row for every customer, or the row of its customer
// version (the DeviceHead's PatternCustomer) when the key has rows per customer version.
AutoDirectoryLookup LookUpAutoDirectory(const AutoDirectoryTable& table, std::uint16_t hwKey,
                                        int customer);

} // namespace tarnwick
