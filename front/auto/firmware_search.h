#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarnwick {

// Texts automatic mode shows in EditFile.
inline constexpr const char* TextAutoDetecting = "...automatic detection of actual version...";
inline constexpr const char* TextAutoNotInDatabase = "...ignition not in automatic database...";
inline constexpr const char* TextAutoNotFound = "...not found HEX in specified dir..";

// The warning lists at most this many marks of fitting files.
inline constexpr std::size_t kAutoWarningMarks = 8;

// One search of an automatic-mode directory for the newest firmware that fits a unit.
struct FirmwareSearchRequest {
    std::string Directory; // ends with "/"
    std::string Patterns;  // the unit's FirmwareNamePatterns, ";"-separated
    std::string Extension; // without the dot
    int Customer = 0;      // the unit's PatternCustomer
};

struct FirmwareSearchResult {
    // The directory could not be found: automatic mode reports it until the program ends.
    bool DirectoryFailed = false;
    // For EditFile: the newest fitting file, TextAutoNotFound, or the inaccessible-directory
    // text.
    std::string Text;
    // For AutoFoundPath: the file or TextAutoNotFound; empty when the directory failed.
    std::string FoundPath;
    // Marks of the fitting files in the order the directory lists them, at most eight.
    std::vector<std::string> Marks;
    int Passed = 0; // number of fitting files
};

std::string DirectoryNotAccessibleText(const std::string& directory);

// The process searches one directory at a time: a share that hangs holds up one search, not
// one per port. A turn is held for the lifetime of the object, once taken.
class FirmwareSearchTurn {
public:
    // Waits up to waitLimit for the running search to end; gives up early on stop.
    FirmwareSearchTurn(std::chrono::milliseconds waitLimit, const std::stop_token& stop);
    ~FirmwareSearchTurn();
    FirmwareSearchTurn(const FirmwareSearchTurn&) = delete;
    FirmwareSearchTurn& operator=(const FirmwareSearchTurn&) = delete;

    [[nodiscard]] bool Held() const { return Held_; }

private:
    bool Held_ = false;
};

// Searches request.Directory for files named "*<pattern>*.<extension>" for each pattern of
// the list (a file that fits several patterns counts once), keeps those whose full path
// MatchFirmwareName accepts for the patterns and customer version, and takes the one with
// the greatest version mark (the first of equal marks). With dirFailedBefore nothing is
// searched. Returns nothing when the search of another thread did not end within waitLimit
// (at once without one) or stop was requested while waiting.
std::optional<FirmwareSearchResult>
SearchFirmwareDirectory(const FirmwareSearchRequest& request, bool dirFailedBefore,
                        std::chrono::milliseconds waitLimit = {}, const std::stop_token& stop = {});

// The "Warning" box text when more than one file fitted.
std::optional<std::string> SeveralFilesWarning(const FirmwareSearchResult& result);

} // namespace tarnwick
