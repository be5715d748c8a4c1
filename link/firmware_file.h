#pragma once

#include "hexfile/hex_file.h"
#include "hexfile/hex_lines.h"
#include "product/version_mark.h"
#include "signing/signature_check.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace tarnwick {

// How the bytes of a firmware file were had.
enum class FirmwareRead {
    Read,       // Text holds the file's bytes
    CantOpen,   // the file could not be opened
    ReadFailed, // it opened, but reading it failed
    Missing,    // an updater's archive holds no such firmware
};

// A firmware file as a front end read it, once: the upload checks decide on it, the upload
// programs its bytes, the information block gets its version mark and the per-unit record
// its digest and signature. Nothing reads the file again, so what was checked is what is
// programmed.
struct FirmwareFile {
    // The path as given, or the entry name of the firmware an updater carries.
    std::string Name;
    FirmwareRead Status = FirmwareRead::CantOpen;
    // The system's reason when the file could not be opened or read.
    std::string Problem;
    // The bytes read, and how they are cut into lines (a file, or a copy out of an archive).
    std::string Text;
    THexLineRules Lines = THexLineRules::TextFile;
    // 0 unknown, 1 Intel HEX, 2 Motorola S-record: as the first record shows it.
    std::int32_t Format = 0;
    // The last-write time when the file was read; none for an archive's entry.
    std::optional<std::time_t> FileDate;
    // The mark of the name (or of the file's date), as the information block gets it.
    VersionMark Mark = kNoVersionMark;
    // SHA-256 of Text as 64 hex digits; empty when nothing was read.
    std::string Sha256;
    // The check of Text against the file's detached signature, when the site configured
    // signatures; none otherwise.
    std::optional<SignatureCheck> Signature;
};

// The format of a firmware text: 1 Intel HEX or 2 S-record after the first line that starts
// a record, 0 when none does.
std::int32_t FirmwareFormat(std::string_view text, THexLineRules rules);

// LoadHex over the firmware's bytes: whether the image was loaded; when not, the loader's
// MessageText says why, "LoadHex: Can't open file !" for a file that could not be opened.
[[nodiscard]] bool LoadFirmwareImage(THexFile& image, const FirmwareFile& firmware);

} // namespace tarnwick
