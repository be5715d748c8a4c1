#pragma once

#include "front/firmware/signature_trust.h"
#include "link/device_head.h"
#include "link/firmware_file.h"
#include "product/auto_directories.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace tarnwick::cli {

enum class StationVerdict {
    Upload,     // program Firmware (the upload checks still decide)
    UpToDate,   // the newest fitting file is not newer than the unit's firmware
    NoFirmware, // nothing to program: Text says why
};

struct StationChoice {
    StationVerdict Verdict = StationVerdict::NoFirmware;
    // The found file, or the automatic mode's text of why none.
    std::string Text;
    std::shared_ptr<const FirmwareFile> Firmware;
    // Programmed into any unit it fits, newer or not (--firmware).
    bool AnyVersion = false;
    // The automatic mode's warning when several files fitted.
    std::optional<std::string> Warning;
};

// What a station programs into each unit: one file (--firmware), the newest fitting file of
// one directory for every key (--dir), or the automatic mode's directory table with its site
// file. Shared by every port's thread: a firmware file is read once and its value reused for
// the following units while the file's size and last-write time stay as they were. A read
// that a slow share stalls holds up only the ports that need that file.
class StationFirmware {
public:
    // Reads a firmware file; ReadFirmwareFile for the automatic mode's normal use.
    using FileReader = std::function<FirmwareFile(const std::filesystem::path&)>;
    // ReadFirmwareFile with the signature of the bytes read checked against trust.
    static FileReader SignedReader(SignatureTrust trust);

    static StationFirmware OneFile(std::filesystem::path file, FileReader reader = {});
    static StationFirmware OneDirectory(std::filesystem::path directory, FileReader reader = {});
    static StationFirmware Table(AutoDirectoryTable table, FileReader reader = {});

    StationFirmware(StationFirmware&& other) noexcept;
    StationFirmware(const StationFirmware&) = delete;
    StationFirmware& operator=(const StationFirmware&) = delete;
    StationFirmware& operator=(StationFirmware&&) = delete;
    ~StationFirmware() = default;

    // The choice for an identified unit. A directory search runs on the calling port's
    // thread, never on a link's worker; while another port's search runs it waits, and
    // gives up when stop is requested or after waitLimit (a share that hangs holds one
    // search of the process at a time).
    StationChoice Choose(const DeviceHead& head, const std::stop_token& stop,
                         std::chrono::milliseconds waitLimit);

private:
    enum class Kind { File, Directory, Table };
    StationFirmware(Kind kind, std::filesystem::path path, AutoDirectoryTable table,
                    FileReader reader);

    std::shared_ptr<const FirmwareFile> Read(const std::filesystem::path& path);
    // The file read into choice: an upload, or "Can't open file !" with the reason.
    void Take(StationChoice& choice, const std::filesystem::path& path);
    StationChoice Search(const DeviceHead& head, const std::stop_token& stop,
                         std::chrono::milliseconds waitLimit);

    // One file's last read. Its lock is held while the file is read, so the ports that
    // need it wait for that one read and the others go on. A signature put beside the file
    // (or changed) after it was read makes it read and checked again.
    struct CachedFile {
        std::mutex Lock;
        std::filesystem::file_time_type Time;
        std::uintmax_t Size = 0;
        std::optional<std::pair<std::filesystem::file_time_type, std::uintmax_t>> Signature;
        std::shared_ptr<const FirmwareFile> Firmware;
    };

    Kind Kind_;
    std::filesystem::path Path_;
    AutoDirectoryTable Table_;
    FileReader Reader_;
    std::mutex Lock_; // over Cache_ itself, never held during a read
    std::map<std::filesystem::path, std::shared_ptr<CachedFile>> Cache_;
    // Once a directory could not be found, every later search reports it at once, as the
    // window's automatic mode does until the program ends.
    std::atomic<bool> DirFailed_{false};
};

} // namespace tarnwick::cli
