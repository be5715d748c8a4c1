#include "front/session/unit_record.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// ErrorText and ErrorDetail are left at their defaults, which have to come out as empty strings,
// unlike the optional fields that become null.
tarnwick::UnitRecord SampleRecord() {
    tarnwick::UnitRecord r;
    // 2026-12-15 05:20:01.234 UTC
    r.Time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797312001234));
    r.Port = "COM3";
    r.Device = "/dev/ttyUSB0";
    r.Command = "upload";
    r.Unit = tarnwick::UnitIdentity{0x1088, "ZX-4 ignition", 200, "ATMega64"};
    r.Before = tarnwick::UnitFirmwareState{"none", "none", 255};
    r.After = tarnwick::UnitFirmwareState{"261215-052001-000a7", "261201B_", 0};
    r.File = "/fw/261201B_zx4_A.hex";
    r.FileSha256 = std::string(64, 'e');
    r.ResultCode = 0;
    r.JobResult = 0;
    r.StepRetries = 2;
    r.Duration = std::chrono::milliseconds(4321);
    return r;
}

std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(UnitRecord, OneJsonObjectWithEveryField) {
    const std::string line = tarnwick::UnitRecordLine(SampleRecord());
    // The file holds one record per line, so a raw newline inside the object would break a record
    // in two for any reader going line by line.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const json j = json::parse(line);
    const json expected = json::parse(R"({
        "Time": "2026-12-15T05:20:01.234Z",
        "Port": "COM3", "Device": "/dev/ttyUSB0", "Command": "upload",
        "Unit": {"HwKey": 4232, "HardwareName": "ZX-4 ignition", "CustomerVersion": 200,
                 "ProcessorName": "ATMega64"},
        "Before": {"SerialNumber": "none", "VersionMark": "none", "FirmwareState": 255},
        "After": {"SerialNumber": "261215-052001-000a7", "VersionMark": "261201B_",
                  "FirmwareState": 0},
        "File": "/fw/261201B_zx4_A.hex",
        "FileSha256": "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee",
        "ResultCode": 0, "JobResult": 0, "ErrorText": "", "ErrorDetail": "",
        "StepRetries": 2, "DurationMs": 4321})");
    EXPECT_EQ(j, expected);
}

// Unset fields are written as null, not left out: at() throws if the key is absent. StepRetries is
// among them, so "not known" stays distinct from zero retries.
TEST(UnitRecord, MissingUnitFileAndDeviceAreNull) {
    tarnwick::UnitRecord r;
    r.Port = "COM9";
    r.Command = "identify";
    r.ResultCode = 3;
    const json j = json::parse(tarnwick::UnitRecordLine(r));
    for (const char* key :
         {"Unit", "Before", "After", "File", "FileSha256", "Device", "StepRetries"}) {
        EXPECT_TRUE(j.at(key).is_null()) << key;
    }
    EXPECT_EQ(j.at("ResultCode"), 3);
}

TEST(UnitRecord, BadUtf8IsReplacedNotLost) {
    tarnwick::UnitRecord r = SampleRecord();
    // Neither byte can occur in UTF-8, and nlohmann's default dump throws on such text. Each bad
    // byte becomes U+FFFD (EF BF BD), hence two replacements here.
    r.ErrorDetail = "<CRC_ER>\xff\xfe";
    r.File = "/fw/caf\xe9.hex";
    const json j = json::parse(tarnwick::UnitRecordLine(r));
    EXPECT_EQ(j.at("ErrorDetail"), "<CRC_ER>\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(j.at("File"), "/fw/caf\xEF\xBF\xBD.hex");
}

TEST(UnitRecordFile, AppendsOneLinePerRecordAndMakesTheFolder) {
    tarnwick::test::TTempFolder folder;
    // Neither "state" nor "tarnwick" exists yet, so Append has to create both levels.
    const fs::path path = folder.Path() / "state" / "tarnwick" / "records.jsonl";
    tarnwick::UnitRecordFile records(path);
    EXPECT_EQ(records.Append(SampleRecord()), std::nullopt);
    auto second = SampleRecord();
    second.Command = "download";
    EXPECT_EQ(records.Append(second), std::nullopt);
    const auto lines = Lines(path);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(json::parse(lines[0]).at("Command"), "upload");
    EXPECT_EQ(json::parse(lines[1]).at("Command"), "download");
}

TEST(UnitRecordFile, UnwritableFileIsReportedOnceOnly) {
    tarnwick::test::TTempFolder folder;
    // A regular file where the folder should be: no user, root included, can write here.
    std::ofstream(folder.Path() / "plain") << "x";
    const fs::path path = folder.Path() / "plain" / "records.jsonl";
    tarnwick::UnitRecordFile records(path);
    const auto first = records.Append(SampleRecord());
    ASSERT_TRUE(first.has_value());
    // The message must name the path and fit on one line.
    EXPECT_NE(first->find(path.string()), std::string::npos) << *first;
    EXPECT_EQ(first->find('\n'), std::string::npos);
    // The file is still unwritable here, so an empty result from a later call doesn't prove that
    // the record was stored.
    EXPECT_EQ(records.Append(SampleRecord()), std::nullopt);
    EXPECT_EQ(records.Append(SampleRecord()), std::nullopt);
}

// Opening a FIFO for writing normally waits until someone reads from it. Append must use a
// non-blocking open or refuse the file; otherwise this test would hang.
TEST(UnitRecordFile, FifoWithoutReaderFailsInsteadOfBlocking) {
    tarnwick::test::TTempFolder folder;
    const fs::path path = folder.Path() / "fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    tarnwick::UnitRecordFile records(path);
    EXPECT_TRUE(records.Append(SampleRecord()).has_value());
}

TEST(UnitRecordFile, DefaultPathIsInTheStateFolder) {
    ::setenv("XDG_STATE_HOME", "/x/state", 1);
    // The base folder is taken from XDG_STATE_HOME, and just the subfolder and the file name are
    // added to it.
    EXPECT_EQ(tarnwick::DefaultUnitRecordPath(), fs::path("/x/state/tarnwick/records.jsonl"));
}

} // namespace
