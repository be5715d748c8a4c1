#include "front/session/unit_record.h"

#include "platform/app_paths.h"
#include "platform/file_access.h"
#include "platform/unique_fd.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <system_error>

namespace tarnwick {

namespace {

using Json = nlohmann::ordered_json;

Json StateJson(const std::optional<UnitFirmwareState>& state) {
    if (!state) {
        return nullptr;
    }
    Json j;
    j["SerialNumber"] = state->SerialNumber;
    j["VersionMark"] = state->VersionMark;
    j["FirmwareState"] = state->FirmwareState;
    return j;
}

Json TextOrNull(const std::string& text) {
    if (text.empty()) {
        return nullptr;
    }
    return text;
}

// Who signed the file and what the signer said of it, as far as the check could tell.
Json SignatureJson(const SignatureCheck& check) {
    Json j;
    j["Check"] = std::string(SignatureVerdictName(check.Verdict));
    j["Signed"] = check.Verdict == SignatureVerdict::Valid;
    j["Required"] = check.Required;
    j["KeyId"] = TextOrNull(check.KeyId);
    j["KeyName"] = TextOrNull(check.KeyName);
    j["TrustedComment"] =
        check.Verdict == SignatureVerdict::Valid ? Json(check.TrustedComment) : Json(nullptr);
    return j;
}

} // namespace

std::string UtcTimeText(std::chrono::system_clock::time_point time) {
    const auto since = time.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds);
    const std::time_t t = seconds.count();
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    std::array<char, 40> text{};
    const int n = std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                utc.tm_min, utc.tm_sec, static_cast<int>(millis.count()));
    return std::string(text.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string UnitRecordLine(const UnitRecord& record) {
    Json j;
    j["Time"] = UtcTimeText(record.Time);
    j["Port"] = record.Port;
    j["Device"] = TextOrNull(record.Device);
    j["Command"] = record.Command;
    if (record.Unit) {
        j["Unit"] = {{"HwKey", record.Unit->HwKey},
                     {"HardwareName", record.Unit->HardwareName},
                     {"CustomerVersion", record.Unit->CustomerVersion},
                     {"ProcessorName", record.Unit->ProcessorName}};
    } else {
        j["Unit"] = nullptr;
    }
    j["Before"] = StateJson(record.Before);
    j["After"] = StateJson(record.After);
    j["File"] = TextOrNull(record.File);
    j["FileSha256"] = TextOrNull(record.FileSha256);
    j["ResultCode"] = record.ResultCode;
    j["JobResult"] = record.JobResult;
    j["ErrorText"] = record.ErrorText;
    j["ErrorDetail"] = record.ErrorDetail;
    j["StepRetries"] = record.StepRetries ? Json(*record.StepRetries) : Json(nullptr);
    j["DurationMs"] = record.Duration.count();
    if (record.Signature) {
        j["Signature"] = SignatureJson(*record.Signature);
    }
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::filesystem::path DefaultUnitRecordPath() {
    return StateFolder() / "records.jsonl";
}

UnitRecordFile::UnitRecordFile(std::filesystem::path path) : Path_(std::move(path)) {}

std::optional<std::string> UnitRecordFile::Append(const UnitRecord& record) {
    std::optional<std::string> failure;
    try {
        failure = Write(UnitRecordLine(record) + "\n");
    } catch (const std::exception& e) {
        // Only memory exhaustion can get here; the record is lost, the job goes on.
        failure = e.what();
    }
    if (!failure || FailureReported_) {
        return std::nullopt;
    }
    FailureReported_ = true;
    return "Cannot write the unit record file " + Path_.string() + ": " + *failure;
}

std::optional<std::string> UnitRecordFile::Write(const std::string& line) const {
    if (Path_.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(Path_.parent_path(), ec);
        if (ec) {
            return ec.message();
        }
    }
    // Non-blocking, so that a record path that names a FIFO without a reader fails at once
    // instead of stopping the job.
    const UniqueFd file = OpenFd(Path_, FdOpen::AppendCreate);
    if (!file.Valid()) {
        return std::generic_category().message(errno);
    }
    // One write of the whole line: with O_APPEND, lines of the window and of a
    // terminal session writing to the same file do not interleave.
    if (!WriteAll(file.Get(),
                  std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()))) {
        return std::generic_category().message(errno);
    }
    return std::nullopt;
}

} // namespace tarnwick
