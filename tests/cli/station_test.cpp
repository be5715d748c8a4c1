// tarnwick-cli station against several simulated units on pseudo-terminals at once.
#include "hexfile/hex.h"
#include "hexfile/hex_file.h"
#include "platform/unique_fd.h"
#include "tests/cli/station_fixture.h"
#include "tests/support/minisign_keys.h"
#include "tests/support/run_cli.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_folder.h"
#include "tests/support/terminal_capture.h"
#include "tests/support/unit_fixture_parts.h"
#include "tests/support/wait_for.h"
#include "unitsim/simulated_unit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace tarnwick::cli_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using unitsim::SimulatedUnit;
using Bytes = std::vector<std::uint8_t>;
using Log = std::vector<SimulatedUnit::LoggedCommand>;
using test::TerminalCapture;

// Wire and information block constants, restated.
constexpr std::uint8_t kCmdWritePage = 0x68;
// Compared with the last command a unit logged, to show that the station sent the unit off before
// it let go of it.
constexpr std::uint8_t kCmdLeave = 0x0F;
// The last byte of the 48-byte firmware information block. An upload clears it to 0xFF before it
// writes pages and sets it at the end, so its value tells a complete firmware from a broken one.
constexpr std::size_t kBootFlagIndex = 47;
constexpr std::uint8_t kStableBootFlag = 0xA5;

// What a terminal of the given width shows after drawn: carriage return, line feed,
// cursor up (CSI n A), erase the line (CSI 2 K), erase below (CSI J), and a line that
// reaches the last column wraps. Any other control sequence lands in Unknown.
struct Screen {
    std::vector<std::string> Rows; // without the empty rows at the bottom
    std::size_t RowsUsed = 0;      // the most rows the drawing ever reached
    std::string Unknown;
};

// Replays the drawn bytes on a grid that grows downwards. The wrap is put off until the next
// printable byte: with 80 columns, 80 characters leave the cursor at column 80 on the same row,
// and the 81st goes to the next row. A carriage return in between goes back to the start of the
// same row. A line feed alone keeps the column. Bytes are counted as columns, so the text has to
// be ASCII.
Screen Show(const std::string& drawn, std::size_t columns) {
    std::vector<std::string> rows(1);
    std::size_t row = 0;
    std::size_t col = 0;
    std::size_t used = 1;
    std::string unknown;
    // Rows are added when the cursor passes the bottom one; moving down over rows that are already
    // there adds none. The maximum is kept apart because erasing below shortens the grid again.
    auto down = [&] {
        ++row;
        if (rows.size() <= row) {
            rows.resize(row + 1);
        }
        used = std::max(used, rows.size());
    };
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const char c = drawn[i];
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            down();
        } else if (c == '\x1b' && i + 1 < drawn.size() && drawn[i + 1] == '[') {
            // Reads the digits after the bracket, then the command letter. For ESC [ 2 A the
            // number is "2" and end stands on the A; i is set there and the loop's own step goes
            // past it. A sequence cut off by the end of the text gets '\0' as its command and
            // lands in unknown.
            std::size_t end = i + 2;
            while (end < drawn.size() && std::isdigit(static_cast<unsigned char>(drawn[end]))) {
                ++end;
            }
            const std::string number = drawn.substr(i + 2, end - i - 2);
            const char command = end < drawn.size() ? drawn[end] : '\0';
            if (command == 'A') {
                // A terminal stops at its top row, so the move is clamped: three rows up from row
                // 1 ends on row 0. Without the clamp the unsigned row would wrap around. A missing
                // number means one row.
                row -= std::min(row, number.empty() ? std::size_t{1} : std::stoul(number));
            } else if (command == 'K' && number == "2") {
                rows[row].clear();
            } else if (command == 'J' && number.empty()) {
                // What stands left of the cursor stays. The row can be shorter than the cursor's
                // column, and the minimum keeps the resize from padding it.
                rows[row].resize(std::min(rows[row].size(), col));
                rows.resize(row + 1);
            } else {
                unknown += drawn.substr(i, end + 1 - i);
            }
            i = end;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            unknown += c;
        } else {
            // Checked before the byte is stored, not after, which puts the wrap off. A line of
            // exactly the full width therefore takes one row until more text follows.
            if (col >= columns) {
                down();
                col = 0;
            }
            std::string& line = rows[row];
            if (line.size() <= col) {
                // A cursor beyond the end of the row leaves a gap, which is filled with blanks as
                // on a screen. A row that is already long enough is overwritten in place.
                line.resize(col + 1, ' ');
            }
            line[col++] = c;
        }
    }
    // Takes off the row where the cursor waits after the last line feed, so the rows can be
    // compared with the expected lines. The row count in used still includes it.
    while (!rows.empty() && rows.back().empty()) {
        rows.pop_back();
    }
    return {rows, used, unknown};
}

class StationTest : public test::StationFixture {};

// One run meets four different outcomes, and its exit status is 1 because two of the units did not
// end well. Up to date counts as success: COM12 gets result code 0 just as the programmed COM11
// does, while a refusal is 4 and a failure is 1.
TEST_F(StationTest, FourUnitsGetTheirOwnOutcomeAndRecord) {
    // COM12 first gets the firmware, so that it is up to date in the run of four.
    AddUnit(12, test::LockedDci2Unit());
    const auto first = Run({"--port", "COM12", "--once"});
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    // Switched off and on, so the second run meets the unit as one newly connected, with the
    // firmware of the first run still in it.
    units_[12]->PowerOff();
    units_[12]->PowerOn();

    AddUnit(11, test::LockedDci2Unit()); // empty, and the directory's file fits
    auto otherCustomer = test::LockedDci2Unit();
    otherCustomer.identity.customerVersion = 3; // no file fits customer version 3
    AddUnit(13, otherCustomer);
    SimulatedUnit& vanishing = AddUnit(14, test::LockedDci2Unit());
    SimulatedUnit::Fault vanish;
    vanish.kind = SimulatedUnit::FaultKind::Disappear;
    vanish.code = kCmdWritePage;
    vanish.occurrence = 2;
    vanishing.InjectFault(vanish);

    const auto run = Run({"--port", "COM11", "--port", "COM12", "--port", "COM13", "--port",
                          "COM14", "--once", "--json"});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    std::map<std::string, json> byPort;
    std::size_t lines = 0;
    // The next line starts one past the newline just found, so the walk relies on a newline at the
    // end of the output.
    for (std::size_t start = 0; start < run.out.size();) {
        const std::size_t end = run.out.find('\n', start);
        const json unit = json::parse(run.out.substr(start, end - start));
        byPort[unit.at("Port").get<std::string>()] = unit;
        ++lines;
        start = end + 1;
    }
    // Lines are counted apart from the map, because a second line for the same port would replace
    // the first there and go unseen.
    EXPECT_EQ(lines, 4U) << run.out;
    EXPECT_EQ(byPort["COM11"].at("Outcome"), "programmed");
    EXPECT_EQ(byPort["COM11"].at("Text"), "HEX succesfully uploaded");
    EXPECT_EQ(byPort["COM11"].at("Unit").at("HwKey"), 0x1010);
    EXPECT_EQ(byPort["COM12"].at("Outcome"), "up to date");
    EXPECT_EQ(byPort["COM13"].at("Outcome"), "refused");
    EXPECT_EQ(byPort["COM13"].at("Text"), "...not found HEX in specified dir..");
    EXPECT_EQ(byPort["COM14"].at("Outcome"), "failed");

    EXPECT_EQ(units_[11]->FirmwareInfo()[kBootFlagIndex], kStableBootFlag);
    EXPECT_NE(units_[14]->FirmwareInfo()[kBootFlagIndex], kStableBootFlag);
    const auto records = LastRecordByPort();
    // Four records of this run and the one from COM12's first run. LastRecordByPort gives one
    // record per port, so COM12's is the later one.
    ASSERT_EQ(Records().size(), 5U);
    EXPECT_EQ(records.at("COM11").at("ResultCode"), 0);
    EXPECT_EQ(records.at("COM11").at("After").at("VersionMark"), "261201A_");
    EXPECT_EQ(records.at("COM12").at("ResultCode"), 0);
    EXPECT_EQ(records.at("COM12").at("Command"), "station");
    EXPECT_EQ(records.at("COM13").at("ResultCode"), 4);
    EXPECT_EQ(records.at("COM14").at("ResultCode"), 1);
    // Every unit still answering was sent the leave command.
    for (int com : {11, 12, 13}) {
        EXPECT_EQ(units_[com]->CommandCodes().back(), kCmdLeave) << com;
    }
}

// The unit on COM21 is programmed once and then left on the line, and its page writes must not
// increase until the station ends. COM22 shows that --all-ports also takes in a port that was not
// there at the start.
TEST_F(StationTest, UnitLeftOnTheLineIsNotProgrammedTwiceAndAPortAddedIsServed) {
    SimulatedUnit& unit = AddUnit(21, test::LockedDci2Unit());
    const pid_t pid = Start({"--all-ports"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForRecords(1, 60s)) << StartedErr();
    // The unit stays in its bootloader and answers polls: the station leaves it alone.
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(Records().size(), 1U);
    // Taken after the quiet time and compared once the station has ended, so a second upload
    // during COM22's turn would show as well.
    const long writes = Count(unit.CommandLog(), kCmdWritePage);

    // A port that appears while the station runs is served.
    AddUnit(22, test::LockedDci2Unit());
    ASSERT_TRUE(WaitForRecords(2, 60s)) << StartedErr();
    ::kill(pid, SIGINT);
    // 130 is what a shell reports for a program ended by SIGINT, 128 plus 2. Here the station
    // returns it itself, after it has brought its ports to an end.
    EXPECT_EQ(test::WaitForProgram(pid), 130) << StartedErr();
    EXPECT_EQ(Count(unit.CommandLog(), kCmdWritePage), writes);
    const auto records = LastRecordByPort();
    ASSERT_EQ(Records().size(), 2U);
    EXPECT_EQ(records.at("COM21").at("ResultCode"), 0);
    EXPECT_EQ(records.at("COM22").at("ResultCode"), 0);
    EXPECT_EQ(units_[22]->FirmwareInfo()[kBootFlagIndex], kStableBootFlag);
}

// A stable firmware is put into the units first, so the boot flag has to be seen going away. An
// interrupted upload must leave it at 0xFF, because some pages are already new and the old
// firmware is no longer whole. The leave command still has to go out, so the interrupt ends the
// link and does not just drop it.
TEST_F(StationTest, CtrlCOrSigtermDuringTwoUploadsLeavesBothBootSignsCleared) {
    const std::vector<std::pair<int, std::array<int, 2>>> cases = {{SIGINT, {31, 32}},
                                                                   {SIGTERM, {33, 34}}};
    std::size_t records = 0;
    for (const auto& [signal, coms] : cases) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        for (int com : coms) {
            auto options = test::LockedDci2Unit();
            options.pageProgramTime = 30ms; // slow enough to be interrupted in the middle
            SimulatedUnit& unit = AddUnit(com, options);
            // 48 bytes make index 47 the last one. With the flag set here, a later 0xFF at that
            // place proves that the upload cleared it and that it was not simply missing from the
            // start.
            Bytes info(48, 0xFF);
            info[kBootFlagIndex] = kStableBootFlag; // a stable firmware before
            unit.SetFirmwareInfo(info);
        }
        const std::string first = "COM" + std::to_string(coms[0]);
        const std::string second = "COM" + std::to_string(coms[1]);
        const pid_t pid = Start({"--port", first, "--port", second});
        ASSERT_GT(pid, 0);
        for (int com : coms) {
            // Both units must have seen two page writes before the signal is sent; otherwise one
            // of them could be interrupted before its upload began, and its flag would still be
            // set.
            EXPECT_TRUE(units_[com]->WaitForLog(
                [](const Log& log) { return Count(log, kCmdWritePage) >= 2; }, 30s))
                << StartedErr();
        }
        ::kill(pid, signal);
        // SIGTERM gives 130 as well, not the 143 that 128 plus its signal number would make. The
        // records of the interrupted uploads carry the same 130.
        EXPECT_EQ(test::WaitForProgram(pid), 130) << StartedErr();
        for (int com : coms) {
            EXPECT_EQ(units_[com]->FirmwareInfo()[kBootFlagIndex], 0xFF) << com;
            EXPECT_EQ(units_[com]->CommandCodes().back(), kCmdLeave) << com;
        }
        // Both cases append to one records file, so the total goes from 2 to 4. Each case has its
        // own COM numbers, which keeps its last records apart from those of the other.
        records += 2;
        ASSERT_EQ(Records().size(), records);
        const auto byPort = LastRecordByPort();
        EXPECT_EQ(byPort.at(first).at("ResultCode"), 130);
        EXPECT_EQ(byPort.at(second).at("ResultCode"), 130);
    }
}

// With a file named instead of a directory, the unit it does not fit is refused with the reason,
// where a directory search reports that nothing was found. The count of 2 is met by the two units
// together, the refused one included, and that refusal makes the exit status 1.
TEST_F(StationTest, OneFileGoesIntoEveryUnitItFitsAndTheCountEnds) {
    AddUnit(41, test::LockedDci2Unit());
    auto otherCustomer = test::LockedDci2Unit();
    otherCustomer.identity.customerVersion = 3;
    AddUnit(42, otherCustomer);
    const std::filesystem::path trace = folder_.Path() / "trace.txt";
    const auto run = test::Cli({"station", "--wait", "5", "--firmware",
                                (Firmwares() / "261201A_dci2_5.hex").string(), "--port", "COM41",
                                "--port", "COM42", "--count", "2", "--trace", trace.string()});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    // Without a terminal, one plain line per unit on stdout.
    EXPECT_NE(run.out.find("COM41  0x1010  programmed: HEX succesfully uploaded\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("COM42  0x1010  refused: Customer subversion of HEX doesn't "
                           "correspond HW customer subversion !!! Program anyway ???\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(units_[41]->FirmwareInfo()[kBootFlagIndex], kStableBootFlag);
    // Refused means untouched: not one page write may have reached the unit.
    EXPECT_EQ(Count(units_[42]->CommandLog(), kCmdWritePage), 0);
    const auto records = LastRecordByPort();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records.at("COM41").at("ResultCode"), 0);
    EXPECT_EQ(records.at("COM42").at("ResultCode"), 4);
    EXPECT_NE(run.err.find("total: 1 programmed, 0 up to date, 1 refused, 0 failed"),
              std::string::npos)
        << run.err;
    // stderr is no terminal: nothing is drawn in place there.
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    // --trace: each port's frames in a file of its own, the whole upload in COM41's.
    EXPECT_FALSE(std::filesystem::exists(trace));
    // Counts the trace lines that show a command going out. A file that does not exist yields 0,
    // so the check for more than 0 also proves that the port's trace was written under its own
    // name.
    const auto commandsSent = [&](const char* name) {
        std::ifstream file(folder_.Path() / name);
        long commands = 0;
        for (std::string line; std::getline(file, line);) {
            commands += line.find(" >  cmd ") != std::string::npos ? 1 : 0;
        }
        return commands;
    };
    const long writes = Count(units_[41]->CommandLog(), kCmdWritePage);
    EXPECT_GT(writes, 0);
    // Both units were identified alike; COM42's was refused before any write.
    const long identified = commandsSent("trace.COM42.txt");
    EXPECT_GT(identified, 0);
    // COM41 went through the same identification as COM42 and then got its pages. If identifying
    // took 5 commands and the upload 100 page writes, at least 105 must be in its trace. There may
    // be more, because an upload also sends other commands.
    EXPECT_GE(commandsSent("trace.COM41.txt"), identified + writes);
}

// With signatures required the station refuses every file without a valid signature of a
// trusted key before anything is written, its record says why; a signed file programs.
TEST_F(StationTest, RequiredSignaturesRefuseUnsignedFirmwareBeforeAnyWrite) {
    // One unit goes through the five refusals and then takes the signed file. The checks between
    // the two parts therefore cover the refusals together: no page written and no boot flag set.
    AddUnit(61, test::LockedDci2Unit());
    const auto release = test::MakeMinisignKey(folder_.Path(), "release");
    const auto other = test::MakeMinisignKey(folder_.Path(), "other");
    const auto badKey = folder_.Path() / "bad.pub";
    std::string keyText = test::ReadFile(release.Public);
    // The newline ends the comment line, so seven places on is the seventh character of the key
    // line. A percent sign is not in the base64 alphabet; the rest of the file stays as it was.
    keyText[keyText.find('\n') + 7] = '%';
    test::WriteFile(badKey, keyText);
    const auto sample = Firmwares() / "261201A_dci2_5.hex";
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        std::filesystem::path key;
        std::string text;
    } cases[] = {
        {"a changed byte",
         [&](const std::filesystem::path& file) {
             test::SignWithMinisign(release, file, "release");
             std::string text = test::ReadFile(file);
             // The search starts at index 9, behind the colon and the eight digits that open a HEX
             // record. A capital C and a small c are the same hexadecimal digit, so the value
             // stays equal and just the text differs. The signature has to cover the bytes of the
             // file, not the data decoded from it.
             text[text.find('C', 9)] = 'c';
             test::WriteFile(file, text);
         },
         release.Public, "Firmware signature doesn't match the file (damaged or changed)"},
        {"another key's signature",
         [&](const std::filesystem::path& file) { test::SignWithMinisign(other, file, "release"); },
         release.Public, "Firmware signed by a key that is not trusted"},
        {"no signature", [](const std::filesystem::path&) {}, release.Public,
         "Firmware not signed (no signature file)"},
        {"a truncated signature",
         [&](const std::filesystem::path& file) {
             test::SignWithMinisign(release, file, "release");
             const auto signature = file.string() + ".minisig";
             // The signature file is there under the right name but ends after 40 characters,
             // which must be told apart from having no signature file.
             test::WriteFile(signature, test::ReadFile(signature).substr(0, 40));
         },
         release.Public, "Firmware signature file is malformed"},
        {"a key line with bad base64",
         [&](const std::filesystem::path& file) {
             test::SignWithMinisign(release, file, "release");
         },
         badKey, "Trusted key file is missing or malformed"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A folder per case, case1 to case5, so a signature file left by one case cannot lie
        // beside the file of the next.
        const auto folder = folder_.Path() / ("case" + std::to_string(++n));
        std::filesystem::create_directories(folder);
        const auto file = folder / sample.filename();
        // The copy keeps the sample's file name and is made before the case's function runs, since
        // that function signs or damages the copy. The sample itself stays unsigned until the last
        // part of the test.
        std::filesystem::copy_file(sample, file);
        c.make(file);
        const auto run =
            test::RunProgram(Station({"--port", "COM61", "--once", "--firmware", file.string(),
                                      "--trusted-key", c.key.string(), "--require-signature"}));
        EXPECT_NE(run.exitStatus, 0) << c.what;
        EXPECT_NE(run.out.find("COM61  0x1010  refused: " + c.text + ", programming disabled !"),
                  std::string::npos)
            << c.what << ": " << run.out;
        const json record = Records().back();
        EXPECT_EQ(record.at("ResultCode"), 4) << c.what;
        // A search backwards from position 0 can match at the very start alone, so this asks
        // whether the record's text begins with the reason; more may follow it.
        EXPECT_EQ(record.at("ErrorText").get<std::string>().rfind(c.text, 0), 0U) << c.what;
        EXPECT_EQ(record.at("Signature").at("Signed"), false) << c.what;
        // The same unit serves the next case, which has to meet it as one newly connected.
        units_[61]->PowerOff();
        units_[61]->PowerOn();
    }
    EXPECT_EQ(Count(units_[61]->CommandLog(), kCmdWritePage), 0);
    EXPECT_NE(units_[61]->FirmwareInfo()[kBootFlagIndex], kStableBootFlag);

    // The settings' section: the signed file programs, its record names the signer.
    test::SignWithMinisign(release, sample, "release 261201A");
    std::filesystem::create_directories(folder_.Path() / "config");
    // This run gets neither --trusted-key nor --require-signature on its command line, so the key
    // and the demand for a signature both have to come from here.
    test::WriteFile(folder_.Path() / "config" / "Tarnwick_v2.1.ini",
                    "[SIGNATURES]\nTrustedKeys=" + release.Public.string() + "\nRequire=1\n");
    const auto run =
        test::RunProgram(Station({"--port", "COM61", "--once", "--firmware", sample.string()}));
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(units_[61]->FirmwareInfo()[kBootFlagIndex], kStableBootFlag);
    const json record = Records().back();
    EXPECT_EQ(record.at("Signature").at("Check"), "signed");
    // The record names the key by its id and repeats the trusted comment given when signing, so it
    // can be traced later who signed what was programmed.
    EXPECT_EQ(record.at("Signature").at("KeyId"), test::MinisignKeyIdOf(release));
    EXPECT_EQ(record.at("Signature").at("TrustedComment"), "release 261201A");
}

TEST_F(StationTest, DefaultRuleProgramsTheNewestFittingFileOfTheSiteTableWhenNewer) {
    // The site's table names a share for the units' key; three files there, two fit
    // customer version 5.
    const std::filesystem::path share = folder_.Path() / "share";
    std::filesystem::create_directories(share);
    const std::filesystem::path sample =
        std::filesystem::path(TARNWICK_SAMPLES_DIR) / "261201A_dci2_5.hex";
    // The three files are copies of one sample and differ in name alone, so the choice and the
    // version marks expected below have to follow the names. The 270101A file sorts highest but is
    // for customer version 3; a search that took the newest file before it checked the fit would
    // pick the wrong one.
    for (const char* name : {"261201A_dci2_5.hex", "261205B_dci2_5.hex", "270101A_dci2_3.hex"}) {
        std::filesystem::copy_file(sample, share / name);
    }
    std::filesystem::create_directories(folder_.Path() / "config");
    // One line for key 0x1010, leading to the share. The last part of the test relies on 0x1011
    // having no line.
    test::WriteFile(folder_.Path() / "config" / "auto_directories.txt",
                    "0x1010 | * | " + share.string() + "/ | hex\n");

    // Two units hold firmware already: the newest fitting file, and the older one.
    for (const auto& [com, file] : std::vector<std::pair<int, std::string>>{
             {52, "261205B_dci2_5.hex"}, {53, "261201A_dci2_5.hex"}}) {
        AddUnit(com, test::LockedDci2Unit());
        const auto before =
            test::RunProgram(Station({"--port", "COM" + std::to_string(com), "--once", "--firmware",
                                      (share / file).string()}));
        ASSERT_EQ(before.exitStatus, 0) << before.err;
        units_[com]->PowerOff();
        // Forgets the page writes of the preparation, so the count of 0 for COM52 further down
        // speaks of the tested run alone. The firmware itself stays in the unit.
        units_[com]->ClearCommandLog();
        units_[com]->PowerOn();
    }
    AddUnit(51, test::LockedDci2Unit()); // empty

    const auto run = test::RunProgram(
        Station({"--port", "COM51", "--port", "COM52", "--port", "COM53", "--once"}));
    // Two units programmed and one up to date make a successful run: a unit that already holds the
    // newest file is no failure.
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const std::string newest = (share / "261205B_dci2_5.hex").string();
    for (const std::string& line :
         {std::string("COM51  0x1010  programmed: HEX succesfully uploaded\n"),
          "COM52  0x1010  up to date: " + newest + "\n",
          std::string("COM53  0x1010  programmed: HEX succesfully uploaded\n")}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    }
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << run.out;
    // Two files fitted: the automatic mode's warning, on one line, with both marks.
    for (const char* text : {"tarnwick-cli: COM51: There is more valid HEX files in directory ! ",
                             " 261201A", " 261205B", " Verify correct version manually !\n"}) {
        EXPECT_NE(run.err.find(text), std::string::npos) << text << run.err;
    }
    EXPECT_EQ(Count(units_[52]->CommandLog(), kCmdWritePage), 0);
    EXPECT_EQ(units_[51]->FirmwareInfo()[kBootFlagIndex], kStableBootFlag);
    EXPECT_EQ(units_[53]->FirmwareInfo()[kBootFlagIndex], kStableBootFlag);

    auto records = LastRecordByPort();
    // Two preparing runs and three units of the tested one. COM53's last record shows the step
    // from the older mark to the newer one.
    ASSERT_EQ(Records().size(), 5U);
    EXPECT_EQ(records.at("COM51").at("File"), newest);
    EXPECT_EQ(records.at("COM51").at("After").at("VersionMark"), "261205B_");
    EXPECT_EQ(records.at("COM52").at("ResultCode"), 0);
    EXPECT_EQ(records.at("COM52").at("Before").at("VersionMark"), "261205B_");
    EXPECT_EQ(records.at("COM53").at("Before").at("VersionMark"), "261201A_");
    EXPECT_EQ(records.at("COM53").at("After").at("VersionMark"), "261205B_");
    EXPECT_EQ(records.at("COM53").at("ResultCode"), 0);

    // A key the site's table does not name.
    auto race = test::LockedDci2Unit();
    // The key alone is changed; the customer version is still one the share's files fit. The
    // refusal can therefore come from nothing but the missing table line.
    race.identity.hwKey = 0x1011;
    AddUnit(54, race);
    const auto other = test::RunProgram(Station({"--port", "COM54", "--once"}));
    EXPECT_EQ(other.exitStatus, 1) << other.err;
    // Compared as a whole, so no second line may stand beside the refusal.
    EXPECT_EQ(other.out, "COM54  0x1011  refused: ...ignition not in automatic database...\n");
    records = LastRecordByPort();
    EXPECT_EQ(records.at("COM54").at("ResultCode"), 4);
    EXPECT_EQ(Count(units_[54]->CommandLog(), kCmdWritePage), 0);
}

// The lost port and the new device share the name COM62, so the station has to tell them apart by
// more than the name. The full image and the slowed page writes keep COM61's upload running while
// COM62 goes and comes back.
TEST_F(StationTest, APortThatGoesIsLetGoWithoutDisturbingAnotherAndComesBackAsANewPort) {
    const std::filesystem::path image = FullImage();
    auto slow = test::LockedDci2Unit();
    slow.pageProgramTime = 10ms;
    AddUnit(61, slow);
    AddUnit(62, slow);
    const pid_t pid = StartStation({"--all-ports", "--json", "--firmware", image.string()});
    ASSERT_GT(pid, 0);
    for (int com : {61, 62}) {
        ASSERT_TRUE(units_[com]->WaitForLog(
            [](const Log& log) { return Count(log, kCmdWritePage) >= 2; }, 60s))
            << StartedErr();
    }
    // COM62's adapter is pulled in the middle of its upload and plugged in again at once:
    // the same name, another device, another unit.
    const std::unique_ptr<SimulatedUnit> pulled = std::move(units_[62]);
    // The unit was moved out of units_ first: it stays alive for the check of its boot flag at the
    // end, and its place is free for the new unit under the same number.
    pulled->Stop();
    // Taken right after the pull. A larger count at the end shows that COM61's upload really was
    // still running then.
    const long writesAtPull = Count(units_[61]->CommandLog(), kCmdWritePage);
    AddUnit(62, slow);

    // Three results are due: COM61's upload, the broken one on COM62 and the one of the new unit
    // there.
    ASSERT_TRUE(WaitForRecords(3, 120s)) << StartedErr();
    ::kill(pid, SIGTERM);
    EXPECT_EQ(test::WaitForProgram(pid), 130) << StartedErr();

    const std::vector<json> records = Records();
    ASSERT_EQ(records.size(), 3U);
    std::vector<std::pair<std::string, int>> results;
    results.reserve(records.size());
    for (const json& record : records) {
        results.emplace_back(record.at("Port").get<std::string>(),
                             record.at("ResultCode").get<int>());
    }
    // Which port finishes first is open, so the pairs are sorted by port and then by code. That
    // puts COM62's success, 0, before its failure, 1, although the failure came first.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results,
              (std::vector<std::pair<std::string, int>>{{"COM61", 0}, {"COM62", 0}, {"COM62", 1}}));
    // COM61's upload ran on through it all and holds the whole image.
    EXPECT_GT(Count(units_[61]->CommandLog(), kCmdWritePage), writesAtPull);
    EXPECT_EQ(units_[61]->FirmwareInfo()[kBootFlagIndex], kStableBootFlag);
    EXPECT_EQ(FlashMiddle(61), ImageMiddle());
    EXPECT_EQ(units_[62]->FirmwareInfo()[kBootFlagIndex], kStableBootFlag);
    EXPECT_EQ(FlashMiddle(62), ImageMiddle());
    EXPECT_NE(pulled->FirmwareInfo()[kBootFlagIndex], kStableBootFlag);
    const std::string err = StartedErr();
    const std::string gone = "tarnwick-cli: COM62: the port has gone\n";
    ASSERT_NE(err.find(gone), std::string::npos) << err;
    // A second search from just behind the first hit must find nothing: the loss is told one time,
    // not repeated while the port is away.
    EXPECT_EQ(err.find(gone, err.find(gone) + 1), std::string::npos) << err;
}

TEST_F(StationTest, ANamedPortThatGoesIsServedAgainOnEveryNewDeviceUnderItsName) {
    // COM102's unit vanishes in the middle of its upload, three times; each time a new
    // pseudo-terminal comes under the name with a unit that gets programmed, and that one is
    // pulled too before the next round. COM101's and COM103's units stay all along.
    constexpr std::size_t kRounds = 3;
    auto steady = test::LockedDci2Unit();
    steady.pageProgramTime = 5ms;
    AddUnit(101, steady);
    AddUnit(103, steady);
    auto vanishing = test::LockedDci2Unit();
    SimulatedUnit::Fault vanish;
    vanish.kind = SimulatedUnit::FaultKind::Disappear;
    vanish.code = kCmdWritePage;
    vanish.occurrence = 2;
    std::vector<std::unique_ptr<SimulatedUnit>> vanished;
    std::vector<std::unique_ptr<SimulatedUnit>> programmed;
    const auto countIn = [](const std::string& text, const std::string& what) {
        std::size_t count = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1)) {
            ++count;
        }
        return count;
    };
    const std::string gone = "tarnwick-cli: COM102: the port has gone\n";
    const std::string back = "tarnwick-cli: COM102: the port is back\n";
    // Reads the station's stderr anew at each call, so it can be polled while the station writes.
    const auto goneCount = [&] { return countIn(StartedErr(), gone); };
    const auto recordsOf102 = [&] {
        std::vector<json> records;
        for (const json& record : Records()) {
            if (record.at("Port") == "COM102") {
                records.push_back(record);
            }
        }
        return records;
    };
    AddUnit(102, vanishing).InjectFault(vanish);
    const pid_t pid = Start({"--port", "COM101", "--port", "COM102", "--port", "COM103", "--json"});
    ASSERT_GT(pid, 0);
    for (std::size_t round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) {
            AddUnit(102, vanishing).InjectFault(vanish);
        }
        // Records of COM102 when the round begins. A round adds a failed one and a programmed one:
        // round 1 starts at 2, has 3 after the loss and 4 after the upload.
        const std::size_t records = 2 * round;
        ASSERT_TRUE(test::WaitFor([&] { return recordsOf102().size() > records; }, 60'000))
            << StartedErr();
        // The loss must have been told before a new device takes the name, or its arrival could
        // not count as a return. In round 1 this is the third loss: two came in round 0, from the
        // vanished unit and the pulled one.
        ASSERT_TRUE(test::WaitFor([&] { return goneCount() == 2 * round + 1; }, 60'000))
            << StartedErr();
        // Kept until the end, so that the device path in the failed record can be compared with
        // the device that really vanished.
        vanished.push_back(std::move(units_[102]));
        // A new device under the same name, with a unit to program.
        AddUnit(102, test::LockedDci2Unit());
        ASSERT_TRUE(test::WaitFor([&] { return recordsOf102().size() > records + 1; }, 60'000))
            << StartedErr();
        // Moving the pointer does not touch the running unit, so the station still sees it on the
        // line. It just frees the number for the next round.
        programmed.push_back(std::move(units_[102]));
        // The unit of the last round stays plugged in. That is why the losses come to 5 for three
        // rounds and not 6.
        if (round + 1 < kRounds) {
            // Pulled while it waits to be taken away: the port goes again.
            programmed.back()->Stop();
            ASSERT_TRUE(test::WaitFor([&] { return goneCount() == 2 * round + 2; }, 60'000))
                << StartedErr();
        }
    }
    // Two records a round for COM102 and one each for COM101 and COM103, 8 in all.
    ASSERT_TRUE(WaitForRecords(2 * kRounds + 2, 60s)) << StartedErr();
    // 0 means the process is still running. A named port that goes away must not end the station,
    // so the signal below has to be what stops it.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the station ended by itself";
    ::kill(pid, SIGTERM);
    EXPECT_EQ(test::WaitForProgram(pid), 130) << StartedErr();

    const std::vector<json> com102 = recordsOf102();
    ASSERT_EQ(com102.size(), 2 * kRounds);
    for (std::size_t round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Failed and programmed records alternate: for round 2 they are at 4 and 5.
        const json& failed = com102.at(2 * round);
        EXPECT_EQ(failed.at("ResultCode"), 1);
        EXPECT_EQ(failed.at("ErrorText"), "COM port dismounted");
        EXPECT_FALSE(failed.at("ErrorDetail").get<std::string>().empty());
        EXPECT_EQ(failed.at("Device"), vanished.at(round)->DevicePath());
        EXPECT_NE(vanished.at(round)->FirmwareInfo()[kBootFlagIndex], kStableBootFlag);
        const json& done = com102.at(2 * round + 1);
        EXPECT_EQ(done.at("ResultCode"), 0);
        EXPECT_EQ(done.at("Device"), programmed.at(round)->DevicePath());
        EXPECT_EQ(programmed.at(round)->FirmwareInfo()[kBootFlagIndex], kStableBootFlag);
    }
    const auto last = LastRecordByPort();
    ASSERT_EQ(Records().size(), 2 * kRounds + 2);
    for (int com : {101, 103}) {
        const std::string port = "COM" + std::to_string(com);
        EXPECT_EQ(last.at(port).at("ResultCode"), 0) << port;
        EXPECT_EQ(units_[com]->FirmwareInfo()[kBootFlagIndex], kStableBootFlag) << port;
    }
    // Every loss was told once, every return once; the vanished units' lines say how.
    const std::string err = StartedErr();
    EXPECT_EQ(countIn(err, gone), 2 * kRounds - 1) << err;
    // The first unit was there at the start and is no return. From then on each new device is one:
    // one in round 0 and two in each of the other rounds, 5 in all.
    EXPECT_EQ(countIn(err, back), 2 * kRounds - 1) << err;
    const std::string out = test::ReadFile(folder_.Path() / "station.out");
    std::size_t dismounted = 0;
    for (std::size_t start = 0; start < out.size();) {
        const std::size_t end = out.find('\n', start);
        const json unit = json::parse(out.substr(start, end - start));
        start = end + 1;
        if (unit.at("Text") == "COM port dismounted") {
            EXPECT_EQ(unit.at("Port"), "COM102");
            EXPECT_EQ(unit.at("Outcome"), "failed");
            EXPECT_FALSE(unit.at("ErrorDetail").get<std::string>().empty());
            ++dismounted;
        }
    }
    // As many lines as vanished units. Pulling a unit that was already programmed gives no result
    // line, just the message that the port has gone.
    EXPECT_EQ(dismounted, kRounds) << out;
}

TEST_F(StationTest, ANamedPortThatComesBackHeldByAnotherProgramIsServedOnceItIsLetGo) {
    AddUnit(104, test::LockedDci2Unit());
    const pid_t pid = Start({"--port", "COM104"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForRecords(1, 60s)) << StartedErr();
    units_[104]->Stop();
    ASSERT_TRUE(test::WaitFor(
        [&] { return StartedErr().find("COM104: the port has gone") != std::string::npos; },
        60'000))
        << StartedErr();
    // The new device comes under the name while another copy of the tool holds it.
    auto unit = std::make_unique<SimulatedUnit>(test::LockedDci2Unit());
    // Done by hand instead of with AddUnit, because the lock has to be held before the name leads
    // to the device. Otherwise the station could open the port first and the busy case would not
    // arise.
    ASSERT_EQ(unit->Start(), "");
    UniqueFd holder(::open(unit->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(holder.Valid());
    // An exclusive lock on the device, taken without waiting, so the test fails at once if it
    // cannot be had. The lock stays for as long as this descriptor is open.
    ASSERT_EQ(::flock(holder.Get(), LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(unit->RegisterPort(104), "");
    unit->PowerOn();
    // Replaces the stopped unit. From here on the number leads to the new one, whose device path
    // is expected in the message and in the record.
    units_[104] = std::move(unit);
    const std::string busy =
        "COM104: cannot open COM104 (" + units_[104]->DevicePath() + "): the port is busy";
    ASSERT_TRUE(test::WaitFor([&] { return StartedErr().find(busy) != std::string::npos; }, 60'000))
        << StartedErr();
    // Closing the descriptor gives up the lock. Nothing else changes, so the second record proves
    // that the station kept trying by itself.
    holder.Reset();
    ASSERT_TRUE(WaitForRecords(2, 60s)) << StartedErr();
    ::kill(pid, SIGTERM);
    EXPECT_EQ(test::WaitForProgram(pid), 130) << StartedErr();
    EXPECT_EQ(LastRecordByPort().at("COM104").at("ResultCode"), 0);
    EXPECT_EQ(LastRecordByPort().at("COM104").at("Device"), units_[104]->DevicePath());
    EXPECT_EQ(units_[104]->FirmwareInfo()[kBootFlagIndex], kStableBootFlag);
    // Told once, however often it was tried while held.
    const std::string err = StartedErr();
    // The first and the last hit are at the same place, so the message stands there exactly one
    // time.
    EXPECT_EQ(err.find(busy), err.rfind(busy)) << err;
    EXPECT_NE(err.find("COM104: the port is back"), std::string::npos) << err;
}

TEST_F(StationTest, ANamedPortAbsentAtTheStartIsAnErrorThereAndNotWaitedFor) {
    AddUnit(111, test::LockedDci2Unit());
    struct Case {
        std::vector<std::string> Args;
        std::string Out;
    };
    // In the first case no named port exists, so the station has nothing to serve and ends without
    // output. In the second, COM111 is served and the count of 1 is met, but the absent COM112
    // still makes the exit status 1.
    const std::vector<Case> cases = {
        {{"--port", "COM112", "--port", "COM113"}, ""},
        {{"--port", "COM111", "--port", "COM112", "--count", "1"},
         "COM111  0x1010  programmed: HEX succesfully uploaded\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args.at(1));
        const pid_t pid = Start(c.Args);
        ASSERT_GT(pid, 0);
        int status = 0;
        // Polled with a limit, because a station that waited for the absent port would not end by
        // itself. The call collects the process, and status is filled in when it does.
        ASSERT_TRUE(test::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60'000))
            << "the station waits for a port that was never there\n"
            << StartedErr();
        // An ordinary exit with status 1. A program ended by a signal would fail the first half.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << StartedErr();
        EXPECT_EQ(test::ReadFile(folder_.Path() / "station.out"), c.Out);
        EXPECT_NE(StartedErr().find("tarnwick-cli: COM112: cannot open COM112: the port does not "
                                    "exist (no entry COM112 in the port map "),
                  std::string::npos)
            << StartedErr();
    }
}

// The drawing goes to stderr, which is the terminal here, while stdout is a file and gets whole
// lines. The captured bytes are replayed with Show, so the test judges what a reader would see and
// not which sequences were sent.
TEST_F(StationTest, ATerminalShowsEveryPortOnALineRedrawnInPlace) {
    const std::filesystem::path image = FullImage();
    auto fitting = test::LockedDci2Unit();
    fitting.pageProgramTime = 2ms; // long enough for the progress to be drawn
    AddUnit(71, fitting);
    auto otherCustomer = test::LockedDci2Unit();
    otherCustomer.identity.customerVersion = 3; // refused with a text wider than the terminal
    AddUnit(72, otherCustomer);

    constexpr unsigned short kColumns = 80;
    TerminalCapture terminal(kColumns);
    const pid_t pid =
        test::StartProgram(Station({"--firmware", image.string(), "--port", "COM71", "--port",
                                    "COM72", "--count", "2"}),
                           (folder_.Path() / "station.out").string(), terminal.SlavePath());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(test::WaitForProgram(pid), 1);
    const std::string drawn = terminal.Finish();

    const Screen screen = Show(drawn, kColumns);
    // A sequence that Show does not know would make the replayed screen unreliable, so there must
    // be none.
    EXPECT_EQ(screen.Unknown, "");
    const std::string refused = "COM72  ------  ended  | 0x1010  refused: Customer subversion of "
                                "HEX doesn't correspond HW customer subversion !!! Program "
                                "anyway ???";
    // The refusal is cut to 79 of the 80 columns. A line that wrapped would take two rows, and
    // moving the cursor up by the number of lines would then miss the first one. The lines of the
    // end are not redrawn and follow below the total.
    const std::vector<std::string> expected = {
        "COM71  ------  ended  | 0x1010  programmed: HEX succesfully uploaded",
        refused.substr(0, kColumns - 1),
        "total: 1 programmed, 0 up to date, 1 refused, 0 failed",
        "tarnwick-cli: COM71: 1 programmed, 0 up to date, 0 refused, 0 failed",
        "tarnwick-cli: COM72: 0 programmed, 0 up to date, 1 refused, 0 failed",
        "tarnwick-cli: total: 1 programmed, 0 up to date, 1 refused, 0 failed",
    };
    EXPECT_EQ(screen.Rows, expected) << drawn;
    // Drawn over and over, never below the two port lines and the total (and the three
    // lines of the end with the cursor's row under them).
    EXPECT_EQ(screen.RowsUsed, expected.size() + 1);
    EXPECT_GT(std::count(drawn.begin(), drawn.end(), '\x1b'), 30);
    // On the way, the unit's key, its phase and the progress.
    bool progressShown = false;
    // Two blanks after the key keep this to the moments when COM71 has an identified unit; without
    // one the line shows ------ in that place.
    const std::string key = "COM71  0x1010  ";
    for (std::size_t at = drawn.find(key); at != std::string::npos; at = drawn.find(key, at + 1)) {
        const std::size_t start = at + key.size();
        const std::string shown =
            drawn.substr(start, drawn.find_first_of("\r\n\x1b|", start) - start);
        // The text is cut at the next control character or bar, so it is the port's state alone.
        // It must start with a letter, for the phase, and end in a digit and a percent sign; one
        // such moment is enough.
        progressShown = progressShown ||
                        (shown.size() > 3 && std::isalpha(static_cast<unsigned char>(shown[0])) &&
                         shown.back() == '%' &&
                         std::isdigit(static_cast<unsigned char>(shown[shown.size() - 2])));
    }
    EXPECT_TRUE(progressShown) << drawn;
    // stdout is no terminal: it takes the plain lines.
    const std::string out = test::ReadFile(folder_.Path() / "station.out");
    // The plain line of the refused unit stands there in full: the cut at the terminal's width is
    // for the drawing and must not reach stdout.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    for (const char* line : {"COM71  0x1010  programmed: HEX succesfully uploaded\n",
                             "COM72  0x1010  refused: Customer subversion of HEX doesn't "
                             "correspond HW customer subversion !!! Program anyway ???\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    }
}

// Two stations with three ports each and one identify run write at the same time. The units are
// refused without an upload, so the records come close together, and the rounds give the writers
// several chances to collide.
TEST_F(StationTest, StationsAndAnotherJobAppendToOneRecordsFileLineByLine) {
    // Six units of a customer version no file of the directory fits, refused at once, and
    // one for tarnwick-cli identify.
    auto otherCustomer = test::LockedDci2Unit();
    otherCustomer.identity.customerVersion = 3;
    for (int com = 81; com <= 86; ++com) {
        AddUnit(com, otherCustomer);
    }
    AddUnit(87, test::LockedDci2Unit());
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<pid_t> stations;
        // Ports 81 to 83 go to the first station and 84 to 86 to the second. Both are started
        // before either is waited for, so they overlap.
        for (int first : {81, 84}) {
            std::vector<std::string> args = {"--once"};
            for (int com = first; com < first + 3; ++com) {
                args.insert(args.end(), {"--port", "COM" + std::to_string(com)});
            }
            const std::string name = "station" + std::to_string(first);
            stations.push_back(test::StartProgram(Command(args),
                                                  (folder_.Path() / (name + ".out")).string(),
                                                  (folder_.Path() / (name + ".err")).string()));
        }
        const pid_t identify = test::StartProgram(
            test::CliCommand({"--port", "COM87", "--wait", "5", "identify"}),
            (folder_.Path() / "identify.out").string(), (folder_.Path() / "identify.err").string());
        for (const pid_t pid : stations) {
            EXPECT_EQ(test::WaitForProgram(pid), 1);
        }
        EXPECT_EQ(test::WaitForProgram(identify), 0)
            << test::ReadFile(folder_.Path() / "identify.err");
    }
    const std::string text =
        test::ReadFile(folder_.Path() / "state" / "tarnwick" / "records.jsonl");
    ASSERT_FALSE(text.empty());
    // The last record is complete down to its newline; a writer that started a line here would
    // otherwise be joined to it.
    EXPECT_EQ(text.back(), '\n');
    std::map<std::string, int> byPort;
    std::map<std::string, int> byCommand;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Parsing without exceptions gives a discarded value for bad text, so a line mixed from
        // two writers fails the test with that line shown.
        const json record = json::parse(line, nullptr, false);
        ASSERT_FALSE(record.is_discarded()) << line;
        ++byPort[record.at("Port").get<std::string>()];
        ++byCommand[record.at("Command").get<std::string>()];
    }
    for (int com = 81; com <= 87; ++com) {
        EXPECT_EQ(byPort["COM" + std::to_string(com)], kRounds) << com;
    }
    // Four rounds with six station units and one identify give 24 and 4 records. Together with the
    // counts per port this shows that none was lost or doubled.
    EXPECT_EQ(byCommand,
              (std::map<std::string, int>{{"identify", kRounds}, {"station", 6 * kRounds}}));
}

TEST_F(StationTest, AUnitLostAboveTheOpeningRateLeavesThePortReadyForTheNextAt57600) {
    constexpr long kOpeningRate = 57600;
    constexpr long kHighRate = 1000000; // --speed: the chosen rate, not the usual 115200
    const std::filesystem::path image = FullImage();
    auto options = test::LockedDci2Unit();
    options.pageProgramTime = 10ms;
    options.checkLineRate = true; // bytes at another rate than the unit's are garbled
    SimulatedUnit& unit = AddUnit(91, options);
    // Its status lines on a terminal tell when the port is ready for the next unit.
    TerminalCapture terminal(120);
    const pid_t pid = Started(test::StartProgram(
        Station({"--port", "COM91", "--json", "--speed", "1000000", "--firmware", image.string()}),
        (folder_.Path() / "station.out").string(), terminal.SlavePath()));
    ASSERT_GT(pid, 0);
    // Two page writes show that the upload is under way, which is after the change to the high
    // rate. A power loss before that would leave the line at the opening rate and prove nothing.
    ASSERT_TRUE(
        unit.WaitForLog([](const Log& log) { return Count(log, kCmdWritePage) >= 2; }, 60s));
    EXPECT_EQ(unit.LineRate(), kHighRate);
    // The unit loses its power in the middle of the upload at the high rate.
    unit.PowerOff();
    ASSERT_TRUE(WaitForRecords(1, 60s));
    EXPECT_EQ(Records().at(0).at("ResultCode"), 1);
    // The port takes the next unit once the line was quiet for its 3 s: it waits for a
    // unit again, its worker started anew.
    ASSERT_TRUE(terminal.WaitForDrawn(
        [](const std::string& drawn) {
            // The captured text holds all that was drawn so far, including the waiting line from
            // before the first unit. The search therefore starts at the last request to take the
            // unit away, and a waiting line after that is the new one.
            const std::size_t away = drawn.rfind("waiting for the unit to be taken away");
            return away != std::string::npos &&
                   drawn.find("COM91  ------  waiting for a unit", away) != std::string::npos;
        },
        60s));
    // Bytes sent while the unit went down may have been garbled and do not count. From here on the
    // number has to stand still.
    const std::uint64_t garbledBefore = unit.BytesGarbled();
    unit.PowerOn();
    // The unit comes up at the opening rate whatever it ran at before, so a station still at the
    // high rate would have every byte garbled.
    EXPECT_EQ(unit.LineRate(), kOpeningRate);
    ASSERT_TRUE(WaitForRecords(2, 60s));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(test::WaitForProgram(pid), 130) << terminal.Finish();
    // The same unit took both uploads, so its flag and its flash contents below are those of the
    // second.
    EXPECT_EQ(Records().at(1).at("ResultCode"), 0);
    EXPECT_EQ(unit.FirmwareInfo()[kBootFlagIndex], kStableBootFlag);
    EXPECT_EQ(FlashMiddle(91), ImageMiddle());
    // The station's line was back at the opening rate for the new unit: nothing it sent
    // was garbled.
    EXPECT_EQ(unit.BytesGarbled(), garbledBefore);
}

} // namespace
} // namespace tarnwick::cli_test
