#include "cli/station_firmware.h"

#include "cli/file_checks.h"
#include "front/auto/auto_detect.h"
#include "front/auto/firmware_search.h"
#include "front/firmware/firmware_read.h"
#include "front/firmware/firmware_signature.h"
#include "platform/path_text.h"
#include "product/version_mark.h"

namespace tarnwick::cli {

namespace {

std::string WithSlash(std::string directory) {
    if (directory.empty() || directory.back() != '/') {
        directory += '/';
    }
    return directory;
}

// The last-write time and size of a file; none when it is not there.
std::optional<std::pair<std::filesystem::file_time_type, std::uintmax_t>>
StampOf(const std::filesystem::path& file) {
    std::error_code timeError;
    std::error_code sizeError;
    const auto time = std::filesystem::last_write_time(file, timeError);
    const auto size = std::filesystem::file_size(file, sizeError);
    if (timeError || sizeError) {
        return std::nullopt;
    }
    return std::pair(time, size);
}

} // namespace

StationFirmware::FileReader StationFirmware::SignedReader(SignatureTrust trust) {
    return [trust = std::move(trust)](const std::filesystem::path& file) {
        FirmwareFile firmware = ReadFirmwareFile(file, kAppModeNormal);
        CheckFirmwareSignature(firmware, trust);
        return firmware;
    };
}

StationFirmware::StationFirmware(Kind kind, std::filesystem::path path, AutoDirectoryTable table,
                                 FileReader reader)
    : Kind_(kind), Path_(std::move(path)), Table_(std::move(table)), Reader_(std::move(reader)) {
    // The factories' default argument is an empty function, and calling one would throw
    // std::bad_function_call.
    if (!Reader_) {
        Reader_ = [](const std::filesystem::path& file) {
            return ReadFirmwareFile(file, kAppModeNormal);
        };
    }
}

// A mutex and an atomic can't be moved, so the new object gets a fresh Lock_ and a copy of the
// flag. Nothing locks other here, so move it only before threads share it.
StationFirmware::StationFirmware(StationFirmware&& other) noexcept
    : Kind_(other.Kind_), Path_(std::move(other.Path_)), Table_(std::move(other.Table_)),
      Reader_(std::move(other.Reader_)), Cache_(std::move(other.Cache_)),
      DirFailed_(other.DirFailed_.load()) {}

StationFirmware StationFirmware::OneFile(std::filesystem::path file, FileReader reader) {
    return {Kind::File, std::move(file), {}, std::move(reader)};
}

StationFirmware StationFirmware::OneDirectory(std::filesystem::path directory, FileReader reader) {
    return {Kind::Directory, std::move(directory), {}, std::move(reader)};
}

StationFirmware StationFirmware::Table(AutoDirectoryTable table, FileReader reader) {
    return {Kind::Table, {}, std::move(table), std::move(reader)};
}

std::shared_ptr<const FirmwareFile> StationFirmware::Read(const std::filesystem::path& path) {
    std::shared_ptr<CachedFile> entry;
    {
        const std::lock_guard guard(Lock_);
        std::shared_ptr<CachedFile>& slot = Cache_[path];
        if (!slot) {
            slot = std::make_shared<CachedFile>();
        }
        entry = slot;
    }
    const std::lock_guard fileGuard(entry->Lock);
    const auto stamp = StampOf(path);
    const auto signature = StampOf(SignatureFileOf(path));
    if (stamp && entry->Firmware && entry->Time == stamp->first && entry->Size == stamp->second &&
        entry->Signature == signature) {
        return entry->Firmware;
    }
    auto firmware = std::make_shared<const FirmwareFile>(Reader_(path));
    if (firmware->Status == FirmwareRead::Read && stamp) {
        entry->Time = stamp->first;
        entry->Size = stamp->second;
        entry->Signature = signature;
        entry->Firmware = firmware;
    } else {
        entry->Firmware.reset();
    }
    return firmware;
}

StationChoice StationFirmware::Choose(const DeviceHead& head, const std::stop_token& stop,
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
    // On failure the verdict keeps its default NoFirmware, while Firmware still points to the
    // failed read.
    if (choice.Firmware->Status != FirmwareRead::Read) {
        choice.Text = CantOpenFileText(path.string(), choice.Firmware->Problem);
        return;
    }
    choice.Verdict = StationVerdict::Upload;
}

StationChoice StationFirmware::Search(const DeviceHead& head, const std::stop_token& stop,
                                      std::chrono::milliseconds waitLimit) {
    const AutoDetectUnit unit = AutoDetectUnitOf(head, true);
    const AutoDirectoryLookup row = LookUpAutoDirectory(Table_, unit.HwKey, unit.PatternCustomer);
    StationChoice choice;
    FirmwareSearchRequest request = AutoSearchRequest(row, unit);
    if (Kind_ == Kind::Directory) {
        request.Directory = WithSlash(Path_.string());
        if (row.Status != AutoDirectoryStatus::Found) {
            request.Extension = "hex";
        }
    } else if (row.Status != AutoDirectoryStatus::Found) {
        choice.Text = TextAutoNotInDatabase;
        return choice;
    }
    const std::optional<FirmwareSearchResult> result =
        SearchFirmwareDirectory(request, DirFailed_.load(), waitLimit, stop);
    if (!result) {
        choice.Text = TextAutoNotFound;
        return choice;
    }
    if (result->DirectoryFailed) {
        DirFailed_.store(true);
    }
    choice.Text = result->Text;
    choice.Warning = SeveralFilesWarning(*result);
    if (result->FoundPath.empty() || result->FoundPath == TextAutoNotFound) {
        return choice;
    }
    switch (JudgeFoundFile(result->FoundPath, unit)) {
    case FoundFileVerdict::NoCompleteMark:
        break;
    case FoundFileVerdict::UpToDate:
        choice.Verdict = StationVerdict::UpToDate;
        break;
    case FoundFileVerdict::Newer:
        Take(choice, PathOfUtf8(result->FoundPath));
        break;
    }
    return choice;
}

} // namespace tarnwick::cli
