#include "front/firmware_read.h"

#include "front/included_firmware.h"
#include "front/sha256.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <span>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

std::string DigestOf(std::string_view text) {
    Sha256 digest;
    digest.Update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return digest.FinishHex();
}

// All bytes of an open file; false when a read failed.
bool ReadAll(int fd, std::string& text) {
    std::array<char, 65536> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

} // namespace

FirmwareFile ReadFirmwareFile(const std::filesystem::path& path, int appMode) {
    FirmwareFile firmware;
    firmware.Name = path.string();
    firmware.Lines = THexLineRules::TextFile;
    // O_NONBLOCK keeps a FIFO by that name from blocking the caller.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.Valid()) {
        firmware.Problem = std::generic_category().message(errno);
        firmware.Status = FirmwareRead::CantOpen;
        firmware.Mark = VersionMarkOfFile(path, std::nullopt, {}, appMode);
        return firmware;
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) == 0 && S_ISREG(status.st_mode)) {
        firmware.FileDate = status.st_mtim.tv_sec;
    }
    firmware.Mark = VersionMarkOfFile(path, firmware.FileDate, {}, appMode);
    if (!ReadAll(file.Get(), firmware.Text)) {
        firmware.Problem = std::generic_category().message(errno);
        firmware.Status = FirmwareRead::ReadFailed;
        firmware.Text.clear();
        return firmware;
    }
    firmware.Status = FirmwareRead::Read;
    firmware.Format = FirmwareFormat(firmware.Text, firmware.Lines);
    firmware.Sha256 = DigestOf(firmware.Text);
    return firmware;
}

FirmwareFile IncludedFirmwareFile(CKaldo& archive, std::string_view name) {
    FirmwareFile firmware;
    firmware.Name = std::string(name);
    firmware.Lines = THexLineRules::ArchiveCopy;
    firmware.Mark = VersionMarkOfFile(firmware.Name, std::nullopt, {}, kAppModeUpdater);
    const auto bytes = ExportIncludedFirmware(archive, name);
    // An entry found in neither place and one that does not unpack to its recorded size both end
    // here as Missing.
    if (!bytes) {
        firmware.Status = FirmwareRead::Missing;
        return firmware;
    }
    firmware.Status = FirmwareRead::Read;
    firmware.Text.assign(bytes->begin(), bytes->end());
    firmware.Format = FirmwareFormat(firmware.Text, firmware.Lines);
    firmware.Sha256 = DigestOf(firmware.Text);
    return firmware;
}

} // namespace tarnwick
