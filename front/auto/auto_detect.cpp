#include "front/auto/auto_detect.h"

#include "link/device_head_values.h"
#include "platform/path_text.h"
#include "product/firmware_info.h"

#include <chrono>

namespace tarnwick {

namespace {

constexpr std::uint8_t kStableBootFlag = 0xA5;
constexpr int kFirmwareCorrect = 0;

bool Ready(const std::future<std::optional<FirmwareSearchResult>>& search) {
    return search.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

} // namespace

AutoDetectUnit AutoDetectUnitOf(const DeviceHead& head, bool connected) {
    const HeadValues values = HeadValuesOf(head);
    AutoDetectUnit unit;
    unit.Connected = connected;
    unit.HwTableStatus = head.HwTableStatus;
    unit.FirmwareState = head.FirmwareState;
    unit.BootFlag = head.FirmwareInfo[kInfoBootFlag];
    unit.HwKey = values.HwKey;
    unit.PatternCustomer = head.PatternCustomer;
    unit.FirmwareNamePatterns = head.FirmwareNamePatterns;
    unit.Mark = FirmwareVersionMark(head.FirmwareInfo);
    return unit;
}

bool FoundFileIsNewer(const VersionMark& fileMark, const AutoDetectUnit& unit) {
    const bool unitHoldsStableFirmware = unit.FirmwareState == kFirmwareCorrect &&
                                         unit.BootFlag == kStableBootFlag &&
                                         IsVersionMarkComplete(unit.Mark);
    return !unitHoldsStableFirmware || CompareVersionMarks(fileMark, unit.Mark) == 1;
}

AutoDetector::AutoDetector(AutoDirectoryTable table) : Table_(std::move(table)) {}

AutoDetector::~AutoDetector() {
    // A search of an unreachable share ends when the file system gives up on it.
    if (Search_.valid()) {
        Search_.wait();
    }
}

void AutoDetector::SetAutoMode(bool on) {
    AutoMode_ = on;
    AutoDetectDone_ = false;
}

AutoDetectAction AutoDetector::Step(const AutoDetectUnit& unit, bool downloadRequested,
                                    const std::string& editFileText) {
    if (!AutoMode_) {
        return {};
    }
    if (!unit.Connected || unit.HwTableStatus < 0 || unit.FirmwareState < 0) {
        AutoFoundPath_.clear();
        AutoDetectDone_ = false;
        SearchIsStale_ = Search_.valid();
        return AutoDetectAction{std::nullopt, std::string(TextAutoDetecting), false};
    }
    if (Search_.valid()) {
        if (!Ready(Search_)) {
            return {};
        }
        if (!SearchIsStale_) {
            return Finish(unit, editFileText);
        }
        Search_.get(); // the result of a unit that has gone
        SearchIsStale_ = false;
    }
    if (AutoDetectDone_ || downloadRequested) {
        return {};
    }
    AutoDetectAction action;
    const AutoDirectoryLookup row = LookUpAutoDirectory(Table_, unit.HwKey, unit.PatternCustomer);
    if (row.Status == AutoDirectoryStatus::Found) {
        AutoDetectDone_ = true;
        FirmwareSearchRequest request = AutoSearchRequest(row, unit);
        Search_ = std::async(std::launch::async, SearchFirmwareDirectory, std::move(request),
                             AutoDirFailed_, std::chrono::milliseconds{0}, std::stop_token{});
        return {};
    }
    std::string text = editFileText;
    if (row.Status == AutoDirectoryStatus::KeyNotInTable) {
        text = TextAutoNotInDatabase;
        action.EditFileText = text;
    }
    AutoDetectDone_ = true;
    action.RequestUpload = UploadWanted(text, unit);
    return action;
}

AutoDetectAction AutoDetector::Finish(const AutoDetectUnit& unit, const std::string& editFileText) {
    const std::optional<FirmwareSearchResult> result = Search_.get();
    AutoDetectAction action;
    std::string text = editFileText;
    if (result) {
        AutoDirFailed_ = AutoDirFailed_ || result->DirectoryFailed;
        action.Warning = SeveralFilesWarning(*result);
        AutoFoundPath_ = result->FoundPath;
        text = result->Text;
        action.EditFileText = text;
    }
    action.RequestUpload = UploadWanted(text, unit);
    return action;
}

bool AutoDetector::UploadWanted(const std::string& editFileText, const AutoDetectUnit& unit) const {
    return AutoUpload && JudgeFoundFile(editFileText, unit) == FoundFileVerdict::Newer;
}

FoundFileVerdict JudgeFoundFile(const std::string& path, const AutoDetectUnit& unit) {
    const VersionMark mark = VersionMarkOfFile(PathOfUtf8(path), "", kAppModeNormal);
    if (!IsVersionMarkComplete(mark)) {
        return FoundFileVerdict::NoCompleteMark;
    }
    return FoundFileIsNewer(mark, unit) ? FoundFileVerdict::Newer : FoundFileVerdict::UpToDate;
}

FirmwareSearchRequest AutoSearchRequest(const AutoDirectoryLookup& row,
                                        const AutoDetectUnit& unit) {
    return {row.Directory, unit.FirmwareNamePatterns, row.Extension, unit.PatternCustomer};
}

} // namespace tarnwick
