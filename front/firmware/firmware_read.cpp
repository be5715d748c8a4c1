/*
 * Turns a file on disk or an archive entry into a FirmwareFile, so that later steps work on one
 * set of bytes already in memory. Both readers fill in the name, line rules and mark first, and
 * add text, format and digest only when the bytes were obtained.
 */
#include "front/firmware/firmware_read.h"

#include "front/firmware/included_firmware.h"
#include "front/firmware/sha256.h"
#include "platform/file_read.h"

#include <span>

namespace tarnwick {

namespace {

// Hashes the bytes as they were read, line ends included.
std::string DigestOf(std::string_view text) {
    Sha256 digest;
    digest.Update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return digest.FinishHex();
}

} // namespace

FirmwareFile ReadFirmwareFile(const std::filesystem::path& path, int appMode) {
    FileContents contents = ReadFileContents(path);
    FirmwareFile firmware;
    firmware.Name = path.string();
    firmware.Lines = THexLineRules::TextFile;
    firmware.FileDate = contents.LastWrite;
    firmware.Mark = VersionMarkOfFile(path, firmware.FileDate, {}, appMode);
    // Everything up to here is set before the status is looked at, so a failed read still carries
    // its name, mark and problem.
    firmware.Problem = std::move(contents.Problem);
    switch (contents.Status) {
    case FileReadStatus::CantOpen:
        firmware.Status = FirmwareRead::CantOpen;
        return firmware;
    case FileReadStatus::ReadFailed:
        firmware.Status = FirmwareRead::ReadFailed;
        return firmware;
    case FileReadStatus::Read:
        break;
    }
    firmware.Status = FirmwareRead::Read;
    // The bytes are moved, not copied, so format and digest must be taken from firmware.Text from
    // here on.
    firmware.Text = std::move(contents.Bytes);
    firmware.Format = FirmwareFormat(firmware.Text, firmware.Lines);
    firmware.Sha256 = DigestOf(firmware.Text);
    return firmware;
}

FirmwareFile IncludedFirmwareFile(CKaldo& archive, std::string_view name) {
    FirmwareFile firmware;
    firmware.Name = std::string(name);
    firmware.Lines = THexLineRules::ArchiveCopy;
    // The mark comes from the name alone, so a missing entry has one too.
    firmware.Mark = VersionMarkOfFile(firmware.Name, std::nullopt, {}, kAppModeUpdater);
    const auto bytes = ExportIncludedFirmware(archive, name);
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
