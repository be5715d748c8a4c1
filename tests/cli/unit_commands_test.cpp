#include "unit_cli_support.h"

#include "platform/serial_device.h"
#include "tests/support/device_holder.h"
#include "tests/support/minisign_keys.h"
#include "tests/support/run_cli.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_for.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

namespace tarnwick::cli_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// An empty part is found at position 0, so a table row with an empty message accepts whatever text
// was printed.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The fuse bytes are printed in the order low, lock, extended, high: 0x2E is 0010_1110, the lock
// byte 0xFC is 1111_1100 and 0xC8 is 1100_1000. The two low lock bits, both 0, are what the label
// calls LB=3.
TEST_F(UnitCliTest, IdentifyListsTheTextsWithTheWindowsLabels) {
    StartUnit(LockedDci2());
    const auto run = Cli({"identify"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "Processor type: 0x07 - (Atmel) ATMega128 /pagesize: 256/  "
                       "(Lock fuse:BLB1=1  BLB0=1   LB=3)[0-FL]0010_1110  [1-Lock]1111_1100  "
                       "[2-FE]1111_1111  [3-FH]1100_1000  \n"
                       "Customer version: 0x05 - '5'\n"
                       "HW Key: 0x1010 - DCI-2 Twin\n"
                       "Bootloader length: 2048 bytes\n"
                       "Bootloader version: 0x0a (ADVANCED HS command set)\n"
                       "---EMPTY---\n");
    const auto records = Records();
    ASSERT_EQ(records.size(), 1U);
    const json record = json::parse(records[0]);
    EXPECT_EQ(record.at("Command"), "identify");
    EXPECT_EQ(record.at("Port"), "COM7");
    EXPECT_EQ(record.at("Device"), unit_->DevicePath());
    EXPECT_EQ(record.at("Unit").at("HwKey"), 0x1010);
    EXPECT_EQ(record.at("Unit").at("HardwareName"), "DCI-2 Twin");
    // 255 is the state of a unit that holds no firmware; after a successful upload it is 0.
    EXPECT_EQ(record.at("Before").at("FirmwareState"), 255);
    EXPECT_EQ(record.at("ResultCode"), 0);
    // The worker ended with the leave command.
    const Bytes codes = unit_->CommandCodes();
    // Has to stop the test on an empty log, because back() of an empty vector is undefined.
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), 0x0F);
}

TEST_F(UnitCliTest, IdentifyJsonHoldsTheHeadFieldsAndTexts) {
    auto options = LockedDci2();
    // A customer version whose text form is a letter: 0xC8 must stay a number in the head field
    // and become 'A' in the texts.
    options.identity.customerVersion = 0xC8;
    StartUnit(options);
    const auto run = Cli({"identify", "--json"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const json result = json::parse(run.out);
    EXPECT_EQ(result.at("Command"), "identify");
    EXPECT_EQ(result.at("ExitStatus"), 0);
    for (const char* key : {"Family",
                            "ProcessorCode",
                            "ProcessorName",
                            "PageSize",
                            "HwKey",
                            "HardwareName",
                            "FirmwareNamePatterns",
                            "PatternCustomer",
                            "CustomerVersion",
                            "BootloaderVersion",
                            "BootloaderPages",
                            "CommandSet",
                            "FuseBytes",
                            "Locked",
                            "FuseErrors",
                            "HwTableStatus",
                            "FirmwareState",
                            "FirmwareInfo",
                            "BootFlag",
                            "Texts"}) {
        // Checked with contains first, so that a missing field is reported by its name; at() would
        // throw and end the test at the first one.
        EXPECT_TRUE(result.contains(key)) << key;
    }
    EXPECT_EQ(result.at("Family"), "Avr");
    EXPECT_EQ(result.at("HwKey"), 0x1010);
    EXPECT_EQ(result.at("CustomerVersion"), 0xC8);
    EXPECT_EQ(result.at("FirmwareNamePatterns"), "dci2");
    EXPECT_EQ(result.at("Locked"), 1);
    // An information block of 48 erased bytes, each 0xFF written as two hex digits, gives 96 times
    // 'f'.
    EXPECT_EQ(result.at("FirmwareInfo"), std::string(96, 'f'));
    EXPECT_EQ(result.at("BootFlag"), 255);
    EXPECT_EQ(result.at("Texts").at("EditCustomer"), "0xc8 - 'A'");
    EXPECT_EQ(result.at("Texts").at("LabelSetInfo"), "---EMPTY---");
    // The serial number text is left out, not left empty, while the unit holds no firmware.
    EXPECT_FALSE(result.at("Texts").contains("EditSN"));
}

TEST_F(UnitCliTest, DisplayExamplesOfOtherUnits) {
    struct Example {
        const char* what;
        SimulatedUnit::Options options;
        Bytes info; // firmware information block to put into the unit first, if any
        std::string line;
    };
    auto basicHighSpeed = LockedDci2();
    basicHighSpeed.identity.bootloaderVersion = 0x08; // command set 4
    auto calibrated = LockedDci2();
    calibrated.identity.hwKey = 0x1088;
    // The calibration value is byte 29, and byte 27 holds its complement: 0x5A is 90 and 0xA5 is
    // 0xFF - 0x5A, so the line reads calib=90.
    Bytes validCalibration(48, 0xFF);
    validCalibration[27] = 0xA5;
    validCalibration[29] = 0x5A;
    // The bytes 0xFF and 0x00 are complements as well, yet the value 0 must still be shown as not
    // valid.
    Bytes zeroCalibration(48, 0xFF);
    zeroCalibration[27] = 0xFF;
    zeroCalibration[29] = 0x00;
    SimulatedUnit::Options dspic;
    dspic.identity = unitsim::UnitIdentity::DsPic30F4011();
    // 2048 words are 4096 bytes, and 4096 of the 65536 bytes of flash are 6.25%, which is printed
    // as 6%.
    dspic.identity.bootloaderPages = 16;
    dspic.identity.flashSize = 256 * 256;
    dspic.announceInterval = 20ms;
    const Example examples[] = {
        {"command set 4", basicHighSpeed, {}, "Bootloader version: 0x08 (unknown command set)\n"},
        {"valid calibration", calibrated, validCalibration,
         "HW Key: 0x1088 - TCI-8 Calibrated (calib=90)\n"},
        {"calibration 0", calibrated, zeroCalibration,
         "HW Key: 0x1088 - TCI-8 Calibrated (not valid calib)\n"},
        {"dsPIC", dspic, {}, "Bootloader length: 2048 words (6%)\n"},
    };
    for (const auto& example : examples) {
        StartUnit(example.options);
        // An empty block means the unit keeps the information it started with. The block can be
        // set only after StartUnit, which makes the unit.
        if (!example.info.empty()) {
            unit_->SetFirmwareInfo(example.info);
        }
        const auto run = Cli({"identify"});
        EXPECT_EQ(run.exitStatus, 0) << example.what << ": " << run.err;
        EXPECT_TRUE(Contains(run.out, example.line)) << example.what << ":\n" << run.out;
        // The examples share COM7, so one unit is gone before the next takes the port.
        unit_->Stop();
        unit_.reset();
    }
}

TEST_F(UnitCliTest, UploadOfAnUnlockedUnitIsRefused) {
    auto options = LockedDci2();
    // Same fuses as the locked unit except the second byte, the lock byte: 0xFF leaves all lock
    // bits unprogrammed where 0xFC has the two low ones cleared.
    options.identity.fuses = {0x2E, 0xFF, 0xFF, 0xC8};
    StartUnit(options);
    const auto firmware = SampleFirmware();
    // --yes answers questions, but this refusal is not a question, so both runs must end the same
    // way.
    for (bool yes : {false, true}) {
        auto args = std::vector<std::string>{"upload", firmware.string()};
        if (yes) {
            args.push_back("--yes");
        }
        const auto run = Cli(args);
        EXPECT_EQ(run.exitStatus, 4);
        EXPECT_TRUE(Contains(run.err, "Ignition NOT Locked, programming disabled !")) << run.err;
    }
    const Bytes codes = unit_->CommandCodes();
    // 0x68 is the command that writes a page; its absence shows that the refusal came before the
    // flash was touched.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x68), 0) << "a page was written";
    const json record = json::parse(Records().back());
    EXPECT_EQ(record.at("ResultCode"), 4);
    EXPECT_EQ(record.at("ErrorText"), "Ignition NOT Locked, programming disabled !");
}

// With signatures required every file without a valid signature of a trusted key is refused
// after the identification and before anything is written; a signed one programs, and the
// record says who signed it.
TEST_F(UnitCliTest, RequiredSignaturesRefuseBeforeTheUnitIsTouched) {
    StartUnit(LockedDci2());
    const auto release = test::MakeMinisignKey(folder_.Path(), "release");
    const auto other = test::MakeMinisignKey(folder_.Path(), "other");
    const auto badKey = File("bad.pub");
    std::string keyText = test::ReadFile(release.Public);
    keyText[keyText.find('\n') + 5] = '#';
    test::WriteFile(badKey, keyText);
    const std::string name = "261201A_dci2_5.hex";
    // Each case in its own folder, under the name that fits the unit.
    auto firmwareIn = [&](const std::string& folder) {
        std::filesystem::create_directories(File(folder));
        auto file = File(folder) / name;
        std::filesystem::copy_file(SampleFirmware(), file);
        return file;
    };
    const struct {
        const char* what;
        std::function<std::filesystem::path()> make;
        std::filesystem::path key;
        std::string text;
        std::string check;
    } cases[] = {
        {"a changed byte",
         [&] {
             auto file = firmwareIn("changed");
             test::SignWithMinisign(release, file, "release 261201A");
             std::string text = test::ReadFile(file);
             // The same data, a hex digit in lower case: a file that would load, but not the
             // one that was signed.
             text[text.find('C', 9)] = 'c';
             test::WriteFile(file, text);
             return file;
         },
         release.Public, "Firmware signature doesn't match the file (damaged or changed)",
         "does not match"},
        {"another key's signature",
         [&] {
             auto file = firmwareIn("other");
             test::SignWithMinisign(other, file, "release 261201A");
             return file;
         },
         release.Public, "Firmware signed by a key that is not trusted", "not trusted"},
        {"no signature", [&] { return firmwareIn("unsigned"); }, release.Public,
         "Firmware not signed (no signature file)", "no signature file"},
        {"a truncated signature",
         [&] {
             auto file = firmwareIn("truncated");
             test::SignWithMinisign(release, file, "release 261201A");
             const auto signature = file.string() + ".minisig";
             const std::string text = test::ReadFile(signature);
             test::WriteFile(signature, text.substr(0, text.size() - 30));
             return file;
         },
         release.Public, "Firmware signature file is malformed", "malformed signature"},
        {"a key line with bad base64",
         [&] {
             auto file = firmwareIn("badkey");
             test::SignWithMinisign(release, file, "release 261201A");
             return file;
         },
         badKey, "Trusted key file is missing or malformed", "malformed key"},
    };
    for (const auto& c : cases) {
        const auto file = c.make();
        const auto run = Cli({"upload", file.string(), "--yes", "--trusted-key", c.key.string(),
                              "--require-signature"});
        EXPECT_EQ(run.exitStatus, 4) << c.what << ": " << run.err;
        EXPECT_TRUE(Contains(run.err, c.text + ", programming disabled !")) << c.what << run.err;
        const json record = json::parse(Records().back());
        EXPECT_EQ(record.at("ResultCode"), 4) << c.what;
        EXPECT_TRUE(Contains(record.at("ErrorText"), c.text)) << c.what;
        EXPECT_EQ(record.at("Signature").at("Check"), c.check) << c.what;
        EXPECT_EQ(record.at("Signature").at("Signed"), false) << c.what;
    }
    const Bytes codes = unit_->CommandCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x68), 0) << "a page was written";
    EXPECT_EQ(unit_->FirmwareInfo()[47], 0xFF) << "the unit was touched";

    // The settings file's section, the same key: the signed file programs.
    const auto file = firmwareIn("signed");
    test::SignWithMinisign(release, file, "release 261201A of the dci2");
    std::filesystem::create_directories(File("config"));
    test::WriteFile(File("config") / "Tarnwick_v2.1.ini",
                    "[SIGNATURES]\nTrustedKeys=" + release.Public.string() + "\nRequire=1\n");
    const auto programmed = Cli({"upload", file.string()});
    ASSERT_EQ(programmed.exitStatus, 0) << programmed.err;
    EXPECT_EQ(unit_->FirmwareInfo()[47], 0xA5);
    const json record = json::parse(Records().back());
    EXPECT_EQ(record.at("Signature"),
              json({{"Check", "signed"},
                    {"Signed", true},
                    {"Required", true},
                    {"KeyId", test::MinisignKeyIdOf(release)},
                    {"KeyName", "minisign public key " + test::MinisignKeyIdOf(release)},
                    {"TrustedComment", "release 261201A of the dci2"}}));
    // --trusted-key wins over the settings' key.
    const auto overruled = Cli({"upload", file.string(), "--trusted-key", other.Public.string()});
    EXPECT_EQ(overruled.exitStatus, 4) << overruled.err;
    EXPECT_TRUE(Contains(overruled.err, "Firmware signed by a key that is not trusted"))
        << overruled.err;
}

// Without --yes the program answers its own question with No and ends with 4, so a script never
// hangs or programs by default.
TEST_F(UnitCliTest, QuestionDeclinedThenAcceptedWithYes) {
    StartUnit(LockedDci2());
    const auto firmware = SampleFirmware("261201A_krt50_5.hex"); // another hardware's name
    const auto declined = Cli({"upload", firmware.string()});
    EXPECT_EQ(declined.exitStatus, 4);
    EXPECT_TRUE(Contains(declined.err,
                         "Name of HEX doesn't correspond HW Key !!! Program anyway ??? -> No"))
        << declined.err;
    // Taken before the second run, so the count covers the declined upload alone.
    const Bytes before = unit_->CommandCodes();
    EXPECT_EQ(std::count(before.begin(), before.end(), 0x68), 0);

    const auto accepted = Cli({"upload", firmware.string(), "--yes"});
    ASSERT_EQ(accepted.exitStatus, 0) << accepted.err;
    EXPECT_TRUE(Contains(accepted.err, "-> Yes (--yes)")) << accepted.err;
    EXPECT_TRUE(Contains(accepted.err, "HEX succesfully uploaded")) << accepted.err;
    // Byte 47 of the information block is the boot sign; 0xA5 marks a stable firmware.
    EXPECT_EQ(unit_->FirmwareInfo()[47], 0xA5);
}

TEST_F(UnitCliTest, UploadThenDownloadGivesTheSampleBack) {
    StartUnit(LockedDci2());
    const auto firmware = SampleFirmware();
    const auto upload = Cli({"upload", firmware.string()});
    ASSERT_EQ(upload.exitStatus, 0) << upload.err;
    EXPECT_TRUE(Contains(upload.err, "Uploading firmware")) << upload.err;

    const auto identify = Cli({"identify"});
    ASSERT_EQ(identify.exitStatus, 0) << identify.err;
    EXPECT_TRUE(Contains(identify.out, "---CORRECT---\nBooting flag: Go to run (stable HEX "
                                       "loaded)\nSerial number: "))
        << identify.out;
    EXPECT_TRUE(Contains(identify.out, "Time/Ver of HEX: 261201A_\n")) << identify.out;

    const auto target = File("back.hex");
    const auto download = Cli({"download", target.string()});
    ASSERT_EQ(download.exitStatus, 0) << download.err;
    EXPECT_TRUE(Contains(download.err, "HEX succesfully stored")) << download.err;
    // The comparison is of memory contents over the application area, not of file text: the two
    // HEX files may split their records differently, and bytes that neither holds count as 0xFF.
    const std::uint32_t size = unit_->ApplicationSize();
    EXPECT_EQ(HexBytes(target, size), HexBytes(firmware, size));

    const auto records = Records();
    // One record for each run, in the order upload, identify, download.
    ASSERT_EQ(records.size(), 3U);
    const json uploaded = json::parse(records[0]);
    EXPECT_EQ(uploaded.at("Command"), "upload");
    EXPECT_EQ(uploaded.at("Before").at("FirmwareState"), 255);
    EXPECT_EQ(uploaded.at("After").at("FirmwareState"), 0);
    EXPECT_EQ(uploaded.at("After").at("VersionMark"), "261201A_");
    const auto sum = test::RunProgram({"sha256sum", firmware.string()});
    // sha256sum prints the 64 hex digits first and the file name after them.
    EXPECT_EQ(uploaded.at("FileSha256"), sum.out.substr(0, 64));
}

// An interrupted upload must not leave a half-written flash marked as stable, and the program must
// still send the leave command before it ends.
TEST_F(UnitCliTest, CtrlCDuringAnUploadLeavesTheBootSignCleared) {
    auto options = LockedDci2();
    options.pageProgramTime = 30ms; // slow enough to be interrupted in the middle
    StartUnit(options);
    Bytes info(48, 0xFF);
    info[47] = 0xA5; // the unit holds a stable firmware before
    unit_->SetFirmwareInfo(info);
    const auto firmware = SampleFirmware();
    const pid_t pid = StartCli({"upload", firmware.string()});
    ASSERT_GT(pid, 0);
    // Two page writes in the log mean that programming is under way, so the signal can't arrive
    // before the boot sign is cleared; the slow page time leaves pages still to write.
    const bool writing = unit_->WaitForLog(
        [](const std::vector<SimulatedUnit::LoggedCommand>& log) {
            return std::count_if(log.begin(), log.end(),
                                 [](const auto& c) { return c.code == 0x68; }) >= 2;
        },
        20s);
    ::kill(pid, SIGINT);
    // The program is waited for before the assertion on writing, because a failed ASSERT returns
    // at once and would leave the child process behind.
    const int status = WaitFor(pid);
    ASSERT_TRUE(writing) << test::ReadFile(File("started.err"));
    // 130 is 128 plus 2, the number of SIGINT. WaitFor gives -1 for a program killed by the
    // signal, so this also shows that it handled the signal and exited by itself.
    EXPECT_EQ(status, 130) << test::ReadFile(File("started.err"));
    EXPECT_EQ(unit_->FirmwareInfo()[47], 0xFF);
    const Bytes codes = unit_->CommandCodes();
    EXPECT_EQ(codes.back(), 0x0F) << "the worker did not leave the bootloader cleanly";
    const json record = json::parse(Records().back());
    EXPECT_EQ(record.at("ResultCode"), 130);
}

TEST_F(UnitCliTest, DownloadRefusedWithoutStableFirmware) {
    StartUnit(LockedDci2());
    const auto run = Cli({"download", File("x.hex").string()});
    EXPECT_EQ(run.exitStatus, 4);
    EXPECT_TRUE(Contains(run.err, "There is no valid HEX in unit")) << run.err;
    // The refusal has to come before the target is created, so no empty file is left.
    EXPECT_FALSE(std::filesystem::exists(File("x.hex")));
}

TEST_F(UnitCliTest, StoreAndLoadOneByte) {
    StartUnit(LockedDci2());
    // A value wider than a byte is accepted and cut to its low byte: 0x1AB is stored as 0xAB.
    const auto store = Cli({"store", "0x0100", "0x1AB"});
    ASSERT_EQ(store.exitStatus, 0) << store.err;
    EXPECT_EQ(unit_->ReadDataMemory(0x100), 0xAB);
    unit_->WriteDataMemory(0x101, 0x5C);
    // Addresses may be decimal too: 257 is 0x101, the byte set in the unit just before.
    const auto load = Cli({"load", "257"});
    ASSERT_EQ(load.exitStatus, 0) << load.err;
    EXPECT_EQ(load.out, "0x5c\n");
}

TEST_F(UnitCliTest, EepromRangeToFileAndBack) {
    StartUnit(LockedDci2());
    Bytes pattern(0x4000);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Neighbouring bytes differ by 7 modulo 256, so data shifted by a few bytes doesn't match.
        pattern[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    unit_->WriteEeprom(0, pattern);
    // The range is cut at the end of the 16 KiB EEPROM: 256 bytes.
    const auto read = Cli({"ee-read", "0x3F00", "0x4FFF", File("ee.bin").string()});
    ASSERT_EQ(read.exitStatus, 0) << read.err;
    const std::string bytes = test::ReadFile(File("ee.bin"));
    ASSERT_EQ(bytes.size(), 256U);
    // char may be signed, so a byte such as 0xAB would compare as a negative number without the
    // cast.
    EXPECT_TRUE(
        std::equal(bytes.begin(), bytes.end(), pattern.begin() + 0x3F00,
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));

    test::WriteFile(File("in.bin"), std::string("\x11\x22\x33\x44", 4));
    // The end address belongs to the range: 0x30 to 0x33 takes all four bytes of the file.
    const auto write = Cli({"ee-write", "0x0030", "0x0033", File("in.bin").string()});
    ASSERT_EQ(write.exitStatus, 0) << write.err;
    EXPECT_EQ(unit_->ReadEeprom(0x30, 4), (Bytes{0x11, 0x22, 0x33, 0x44}));

    // 0x4000 is the first address past the EEPROM. A range that starts inside is cut, one that
    // starts outside is refused.
    const auto outside = Cli({"ee-write", "0x4000", "0x40FF", File("in.bin").string()});
    EXPECT_EQ(outside.exitStatus, 4);
}

TEST_F(UnitCliTest, PortsListsTheUnitsEntry) {
    StartUnit(LockedDci2());
    // The port options are left out, since this command lists the port map and addresses no unit.
    const auto run = Cli({"ports"}, false);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "COM7\t" + unit_->DevicePath() + "\tpresent\n")) << run.out;
}

// One command line that must fail, with its exit status and a part of its error text. withPort is
// false where args bring their own --port.
struct BadInput {
    const char* what;
    std::vector<std::string> args;
    bool withPort;
    int status;
    std::string message;
};

TEST_F(UnitCliTest, BadInputFailsCleanly) {
    StartUnit(LockedDci2());
    // Wrong arguments and files that can't be opened end with 2, a COM number that is not in the
    // map with 1. 0xFFFFFFFFF has 36 bits and is refused, unlike 0x1AB above, which is cut to a
    // byte.
    const BadInput cases[] = {
        {"unknown command", {"frobnicate"}, true, 2, ""},
        {"unknown option", {"identify", "--colour"}, true, 2, ""},
        {"address without digits", {"load", "zz"}, true, 2, "ADDR is not a number: 'zz'"},
        {"value too large", {"store", "1", "0xFFFFFFFFF"}, true, 2, "VALUE is too large"},
        {"missing firmware", {"upload", File("none.hex").string()}, true, 2, "Can't open file !"},
        {"unwritable target",
         {"download", File("no/such/dir/x.hex").string()},
         true,
         2,
         "cannot write"},
        {"missing port", {"--port", "COM99", "identify"}, false, 1, "does not exist"},
        {"not a port", {"--port", "printer", "identify"}, false, 2, "not a port"},
        {"speed outside the table",
         {"--speed", "57600", "identify"},
         true,
         2,
         "not a rate of the speed-code table (115200, 250000, 345500, 500000, 691000, 1000000)"},
        {"speed not a number",
         {"identify", "--speed", "fast"},
         true,
         2,
         "--speed: fast is not a rate"},
    };
    for (const auto& c : cases) {
        const auto run = Cli(c.args, c.withPort);
        EXPECT_EQ(run.exitStatus, c.status) << c.what << ": " << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << c.what << ": " << run.err;
        // The error is exactly one line, with no usage text after it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
    }
    // Holds for the file cases as well: the firmware and the download target are checked before
    // the first command goes to the unit.
    EXPECT_TRUE(unit_->CommandCodes().empty()) << "the unit was talked to";
    EXPECT_FALSE(std::filesystem::exists(RecordsFile()));
}

// The rate after identification: the settings' SpeedCode, or --speed for one run. The unit
// drops what arrives at another rate than its own, so a tool that did not follow is caught.
TEST_F(UnitCliTest, SpeedFromTheSettingsOrTheOption) {
    auto options = LockedDci2();
    options.checkLineRate = true;
    StartUnit(options);
    std::filesystem::create_directories(folder_.Path() / "config");
    // The stream is a temporary, closed at the end of the statement, so the settings are on disk
    // before the program starts.
    std::ofstream(folder_.Path() / "config" / "Tarnwick_v2.1.ini")
        << "[BOOTLOADER]\nSpeedCode=34\n";
    const auto fromSettings = Cli({"store", "0x0100", "0x12"});
    ASSERT_EQ(fromSettings.exitStatus, 0) << fromSettings.err;
    EXPECT_EQ(unit_->LineRate(), 57600); // back after the leave command
    EXPECT_EQ(unit_->ReadDataMemory(0x100), 0x12);
    const Bytes codes = unit_->CommandCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x02), 1);
    // Kept in a local so that begin, end and the found position are iterators of one container.
    auto frames = unit_->CommandLog();
    auto change = std::find_if(frames.begin(), frames.end(),
                               [](const auto& entry) { return entry.code == 0x02; });
    ASSERT_NE(change, frames.end());
    EXPECT_EQ(change->data, Bytes{34});

    // The search below takes the first 0x02 in the log, which would otherwise be the one from the
    // run before.
    unit_->ClearCommandLog();
    // The settings still say SpeedCode=34, so the code 4 sent for 1000000 shows that the option
    // wins.
    const auto fromOption = Cli({"--speed", "1000000", "store", "0x0100", "0x34"});
    ASSERT_EQ(fromOption.exitStatus, 0) << fromOption.err;
    EXPECT_EQ(unit_->ReadDataMemory(0x100), 0x34);
    frames = unit_->CommandLog();
    change = std::find_if(frames.begin(), frames.end(),
                          [](const auto& entry) { return entry.code == 0x02; });
    ASSERT_NE(change, frames.end());
    EXPECT_EQ(change->data, Bytes{4});
    // No byte reached the unit at a rate other than its own, so the tool changed its rate in step
    // with the unit.
    EXPECT_EQ(unit_->BytesGarbled(), 0U);
}

TEST_F(UnitCliTest, BusyPortSaysSo) {
    StartUnit(LockedDci2());
    SerialError error;
    // The handle must stay alive until the program has run, since it is what keeps the port busy.
    const auto held = OpenSerialDevice(unit_->DevicePath(), 57600, error);
    ASSERT_TRUE(held) << error.Reason;
    const auto run = Cli({"identify"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(Contains(run.err, "cannot open COM7 (" + unit_->DevicePath() +
                                      "): the port is busy, another program holds it"))
        << run.err;
}

TEST_F(UnitCliTest, NoUnitAnswering) {
    auto options = LockedDci2();
    // Built by hand instead of with StartUnit, so that the port exists and opens but nothing
    // answers on it.
    unit_ = std::make_unique<SimulatedUnit>(options);
    ASSERT_EQ(unit_->Start(), "");
    ASSERT_EQ(unit_->RegisterPort(UnitCom), ""); // powered off: deaf and mute
    // The free function of the test support, not the fixture's Cli, so the port and the wait of
    // one second are given here.
    const auto run = test::Cli({"identify", "--port", "COM7", "--wait", "1"});
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_TRUE(Contains(run.err, "no unit answered on COM7 within 1 s")) << run.err;
    // A run that opened the port leaves a record even when no unit answered, while runs stopped by
    // bad input leave none.
    EXPECT_EQ(json::parse(Records().back()).at("ResultCode"), 3);
}

TEST_F(UnitCliTest, APortThatGoesWhileTheCommandWaitsForTheUnitEndsIt) {
    unit_ = std::make_unique<SimulatedUnit>(LockedDci2());
    ASSERT_EQ(unit_->Start(), "");
    ASSERT_EQ(unit_->RegisterPort(UnitCom), ""); // powered off: the command waits
    const std::string device = unit_->DevicePath();
    const pid_t pid = StartCli({"identify"});
    ASSERT_GT(pid, 0);
    const bool held =
        test::WaitFor([&] { return test::HoldsDevice(device, std::to_string(pid)); }, 20000);
    unit_->Stop();
    const int status = WaitFor(pid);
    const std::string err = test::ReadFile(File("started.err"));
    ASSERT_TRUE(held) << err;
    // The port's own text, not "no unit answered" once the wait has run out.
    EXPECT_EQ(status, 1) << err;
    EXPECT_EQ(err, "tarnwick-cli: COM7: the port has gone\n");
    const json record = json::parse(Records().back());
    EXPECT_EQ(record.at("ResultCode"), 1);
    EXPECT_EQ(record.at("ErrorText"), "the port has gone");
}

} // namespace
} // namespace tarnwick::cli_test
