#pragma once

#include "signing/signature_check.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick {

// Who the unit is, as its identification told.
struct UnitIdentity {
    int HwKey = 0;
    std::string HardwareName;
    int CustomerVersion = 0;
    std::string ProcessorName;
};

// What the unit's firmware information said at one moment, in the display texts.
struct UnitFirmwareState {
    std::string SerialNumber; // SerialNumberText, "none" when the unit has none
    std::string VersionMark;  // VersionMarkText of the firmware in the unit
    int FirmwareState = -1;   // -1 not read, 0 correct, 255 empty, else defect bits
};

// One line of the per-unit record: every command that touched a unit leaves one, so
// that a test station can show afterwards what was done to which unit with which file.
struct UnitRecord {
    std::chrono::system_clock::time_point Time;
    std::string Port;   // "COM3", or the device path when one was given directly
    std::string Device; // the device the port led to
    std::string Command;
    std::optional<UnitIdentity> Unit; // none when no unit answered
    std::optional<UnitFirmwareState> Before;
    std::optional<UnitFirmwareState> After;
    std::string File;       // empty when the command used no file
    std::string FileSha256; // empty when the file could not be read
    // The check of the file's signature; none unless the site configured signatures, and
    // then the record has no field for it, as before.
    std::optional<SignatureCheck> Signature;
    // The outcome as the terminal's exit statuses count it: 0 success, 1 the job
    // failed, 3 no unit answered, 4 refused or declined; 130 stopped by the operator.
    int ResultCode = 0;
    int JobResult = -1;
    std::string ErrorText;
    std::string ErrorDetail;
    std::optional<int> StepRetries; // none when the link could not tell
    std::chrono::milliseconds Duration{0};
};

// The record as one line of JSON, without the line end. Texts that are not valid
// UTF-8 (a trace of line bytes, a strange file name) are kept with U+FFFD in place
// of the bad bytes, so a record is never lost to its contents.
std::string UnitRecordLine(const UnitRecord& record);

// "2026-12-15T05:20:01.234Z": UTC, so records from stations in several time zones sort.
std::string UtcTimeText(std::chrono::system_clock::time_point time);

// records.jsonl in the state folder.
std::filesystem::path DefaultUnitRecordPath();

// Appends records to one file, one line each. Writing a record never stops the work
// on the unit: a failure is handed back as a one-line text the first time only, for
// the front end to show once; later failures stay quiet.
class UnitRecordFile {
public:
    explicit UnitRecordFile(std::filesystem::path path);

    std::optional<std::string> Append(const UnitRecord& record);

    const std::filesystem::path& Path() const { return Path_; }

private:
    std::optional<std::string> Write(const std::string& line) const;

    std::filesystem::path Path_;
    bool FailureReported_ = false;
};

} // namespace tarnwick
