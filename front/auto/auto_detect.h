#pragma once

#include "front/auto/firmware_search.h"
#include "link/device_head.h"
#include "product/auto_directories.h"
#include "product/version_mark.h"

#include <cstdint>
#include <future>
#include <optional>
#include <string>

namespace tarnwick {

// What automatic mode needs to know of the unit behind the link.
struct AutoDetectUnit {
    bool Connected = false;
    int HwTableStatus = -1;
    int FirmwareState = -1;
    std::uint8_t BootFlag = 0xFF;
    std::uint16_t HwKey = 0;
    int PatternCustomer = 0;
    std::string FirmwareNamePatterns;
    VersionMark Mark = kNoVersionMark; // the firmware's mark in the unit
};

AutoDetectUnit AutoDetectUnitOf(const DeviceHead& head, bool connected);

// What one step asks the window to do, in this order: show the warning box, put the text
// into EditFile, request the upload.
struct AutoDetectAction {
    std::optional<std::string> Warning; // "Warning" box, warning icon, OK
    std::optional<std::string> EditFileText;
    bool RequestUpload = false;
};

// Automatic version detection. The window calls Step on every tick (and before the checks
// of an upload, and when automatic mode is switched on). The directory search runs on a
// thread of its own so that a slow or unreachable share never holds the window's tick;
// the window sees its result on the first tick after it is done, as if the search had
// taken that long on the window's thread.
class AutoDetector {
public:
    explicit AutoDetector(AutoDirectoryTable table);
    ~AutoDetector();
    AutoDetector(const AutoDetector&) = delete;
    AutoDetector& operator=(const AutoDetector&) = delete;

    // editFileText is EditFile's text now; downloadRequested: the window has a download
    // requested or running, which no detection disturbs.
    AutoDetectAction Step(const AutoDetectUnit& unit, bool downloadRequested,
                          const std::string& editFileText);

    // Switching automatic mode on or off clears AutoDetectDone.
    void SetAutoMode(bool on);
    bool AutoMode() const { return AutoMode_; }
    bool AutoUpload = false;

    bool AutoDetectDone() const { return AutoDetectDone_; }
    bool AutoDirFailed() const { return AutoDirFailed_; }
    const std::string& AutoFoundPath() const { return AutoFoundPath_; }
    // True while a directory search runs.
    bool Searching() const { return Search_.valid(); }

private:
    AutoDetectAction Finish(const AutoDetectUnit& unit, const std::string& editFileText);
    bool UploadWanted(const std::string& editFileText, const AutoDetectUnit& unit) const;

    AutoDirectoryTable Table_;
    bool AutoMode_ = false;
    bool AutoDetectDone_ = false;
    bool AutoDirFailed_ = false;
    std::string AutoFoundPath_;
    // The search for the present unit, or one whose unit has gone and whose result will be
    // thrown away.
    std::future<std::optional<FirmwareSearchResult>> Search_;
    bool SearchIsStale_ = false;
};

// Whether the found file counts as newer than the unit's firmware.
bool FoundFileIsNewer(const VersionMark& fileMark, const AutoDetectUnit& unit);

// The automatic choice of a file found for the unit (or of a message in its place): a message,
// or a file without a complete version mark, is never uploaded by itself; a complete one only
// when it is newer than the unit's firmware. The window and the station both decide so.
enum class FoundFileVerdict { NoCompleteMark, UpToDate, Newer };
FoundFileVerdict JudgeFoundFile(const std::string& path, const AutoDetectUnit& unit);

// The search automatic mode makes for the unit in the directory of its table row.
FirmwareSearchRequest AutoSearchRequest(const AutoDirectoryLookup& row, const AutoDetectUnit& unit);

} // namespace tarnwick
