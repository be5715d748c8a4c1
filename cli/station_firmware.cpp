#include "cli/station_firmware.h"

#include "cli/file_checks.h"
#include "front/auto_detect.h"
#include "front/firmware_read.h"
#include "front/firmware_search.h"
#include "product/version_mark.h"

#include <chrono>
#include <thread>

namespace tarnwick::cli {

namespace {

using namespace std::chrono_literals;

// A search of another port holds the process's search; this one asks again after a while.
constexpr auto SearchRetryPause = 20ms;

std::string WithSlash(std::string directory) {
    if (directory.empty() || directory.back() != '/') {
        directory += '/';
    }
    return directory;
}

} // namespace

StationFirmware::StationFirmware(Kind kind, std::filesystem::path path, AutoDirectoryTable table)
    : Kind_(kind), Path_(std::move(path)), Table_(std::move(table)) {}

StationFirmware::StationFirmware(StationFirmware&& other) noexcept
    : Kind_(other.Kind_), Path_(std::move(other.Path_)), Table_(std::move(other.Table_)),
      Cache_(std::move(other.Cache_)), FilesRead_(other.FilesRead_),
      DirFailed_(other.DirFailed_.load()) {}

StationFirmware StationFirmware::OneFile(std::filesystem::path file) {
    return {Kind::File, std::move(file), {}};
}

StationFirmware StationFirmware::OneDirectory(std::filesystem::path directory) {
    return {Kind::Directory, std::move(directory), {}};
}

StationFirmware StationFirmware::Table(AutoDirectoryTable table) {
    return {Kind::Table, {}, std::move(table)};
}

int StationFirmware::FilesRead() const {
    std::lock_guard guard(Lock_);
    return FilesRead_;
}

std::shared_ptr<const FirmwareFile> StationFirmware::Read(const std::filesystem::path& path) {
    std::error_code timeError;
    std::error_code sizeError;
    const auto time = std::filesystem::last_write_time(path, timeError);
    const auto size = std::filesystem::file_size(path, sizeError);
    std::lock_guard guard(Lock_);
    if (!timeError && !sizeError) {
        const auto found = Cache_.find(path);
        if (found != Cache_.end() && found->second.Time == time && found->second.Size == size) {
            return found->second.Firmware;
        }
    }
    auto firmware = std::make_shared<const FirmwareFile>(ReadFirmwareFile(path, kAppModeNormal));
    ++FilesRead_;
    if (firmware->Status == FirmwareRead::Read && !timeError && !sizeError) {
        Cache_[path] = CachedFile{time, size, firmware};
    } else {
        Cache_.erase(path);
    }
    return firmware;
}

StationChoice StationFirmware::Choose(const DeviceHead& head, const std::atomic<bool>& stop,
                                      std::chrono::milliseconds waitLimit) {
    if (Kind_ != Kind::File) {
        return Search(head, stop, waitLimit);
    }
    StationChoice choice;
    choice.AnyVersion = true;
    choice.Text = Path_.string();
    Take(choice, Path_);
    return choice;
}

void StationFirmware::Take(StationChoice& choice, const std::filesystem::path& path) {
    choice.Firmware = Read(path);
    if (choice.Firmware->Status != FirmwareRead::Read) {
        choice.Text = CantOpenFileText(path.string(), choice.Firmware->Problem);
        return;
    }
    choice.Verdict = StationVerdict::Upload;
}

StationChoice StationFirmware::Search(const DeviceHead& head, const std::atomic<bool>& stop,
                                      std::chrono::milliseconds waitLimit) {
    const AutoDetectUnit unit = AutoDetectUnitOf(head, true);
    const AutoDirectoryLookup row = LookUpAutoDirectory(Table_, unit.HwKey, unit.PatternCustomer);
    StationChoice choice;
    FirmwareSearchRequest request{"", unit.FirmwareNamePatterns, row.Extension,
                                  unit.PatternCustomer};
    if (Kind_ == Kind::Directory) {
        request.Directory = WithSlash(Path_.string());
        if (row.Status != AutoDirectoryStatus::Found) {
            request.Extension = "hex";
        }
    } else if (row.Status == AutoDirectoryStatus::Found) {
        request.Directory = row.Directory;
    } else {
        choice.Text = TextAutoNotInDatabase;
        return choice;
    }
    std::optional<FirmwareSearchResult> result;
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    while (!(result = SearchFirmwareDirectory(request, DirFailed_.load()))) {
        if (stop.load() || std::chrono::steady_clock::now() >= deadline) {
            choice.Text = TextAutoNotFound;
            return choice;
        }
        std::this_thread::sleep_for(SearchRetryPause);
    }
    if (result->DirectoryFailed) {
        DirFailed_.store(true);
    }
    choice.Text = result->Text;
    choice.Warning = SeveralFilesWarning(*result);
    if (result->FoundPath.empty() || result->FoundPath == TextAutoNotFound) {
        return choice;
    }
    // As in the window: a file without a complete mark is never uploaded by itself.
    const VersionMark mark = VersionMarkOfFile(result->FoundPath, "", kAppModeNormal);
    if (!IsVersionMarkComplete(mark)) {
        return choice;
    }
    if (!FoundFileIsNewer(mark, unit)) {
        choice.Verdict = StationVerdict::UpToDate;
        return choice;
    }
    Take(choice, result->FoundPath);
    return choice;
}

} // namespace tarnwick::cli
