// tarnwick-cli station against several simulated units on pseudo-terminals at once.
#include "tests/support/run_program.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unit_fixture_parts.h"
#include "unitsim/simulated_unit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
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

// Wire and information block constants, restated.
constexpr std::uint8_t kCmdWritePage = 0x68;
constexpr std::uint8_t kCmdLeave = 0x0F;
constexpr std::size_t kBootFlagIndex = 47;
constexpr std::uint8_t kStableBootFlag = 0xA5;

class StationTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::UsePrivateFolders(folder_.Path());
        std::filesystem::create_directories(Firmwares());
        std::filesystem::copy_file(std::filesystem::path(TARNWICK_SAMPLES_DIR) /
                                       "261201A_dci2_5.hex",
                                   Firmwares() / "261201A_dci2_5.hex");
    }
    void TearDown() override {
        for (auto& [com, unit] : units_) {
            unit->Stop();
        }
    }

    SimulatedUnit& AddUnit(int com, SimulatedUnit::Options options) {
        auto unit = std::make_unique<SimulatedUnit>(std::move(options));
        EXPECT_EQ(unit->Start(), "");
        EXPECT_EQ(unit->RegisterPort(com), "");
        unit->PowerOn();
        return *(units_[com] = std::move(unit));
    }

    std::filesystem::path Firmwares() const { return folder_.Path() / "firmware"; }

    std::vector<std::string> Command(const std::vector<std::string>& args) const {
        std::vector<std::string> command = {TARNWICK_CLI_PROGRAM, "station", "--wait", "5", "--dir",
                                            Firmwares().string()};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }
    test::TProgramRun Run(const std::vector<std::string>& args) const {
        return test::RunProgram(Command(args));
    }
    pid_t Start(const std::vector<std::string>& args) const {
        return test::StartProgram(Command(args), (folder_.Path() / "station.out").string(),
                                  (folder_.Path() / "station.err").string());
    }
    std::string StartedErr() const { return test::ReadFile(folder_.Path() / "station.err"); }

    std::vector<json> Records() const {
        std::ifstream in(folder_.Path() / "state" / "tarnwick" / "records.jsonl");
        std::vector<json> records;
        for (std::string line; std::getline(in, line);) {
            records.push_back(json::parse(line));
        }
        return records;
    }
    // The records by port, the last one of each.
    std::map<std::string, json> LastRecordByPort() const {
        std::map<std::string, json> byPort;
        for (const json& record : Records()) {
            byPort[record.at("Port").get<std::string>()] = record;
        }
        return byPort;
    }
    bool WaitForRecords(std::size_t count, std::chrono::seconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Records().size() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    static long Count(const Log& log, std::uint8_t code) {
        return std::count_if(log.begin(), log.end(),
                             [code](const auto& c) { return c.code == code; });
    }

    test::TTempFolder folder_;
    std::map<int, std::unique_ptr<SimulatedUnit>> units_;
};

TEST_F(StationTest, FourUnitsGetTheirOwnOutcomeAndRecord) {
    // COM12 first gets the firmware, so that it is up to date in the run of four.
    AddUnit(12, test::LockedDci2Unit());
    const auto first = Run({"--port", "COM12", "--once"});
    ASSERT_EQ(first.exitStatus, 0) << first.err;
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
    for (std::size_t start = 0; start < run.out.size();) {
        const std::size_t end = run.out.find('\n', start);
        const json unit = json::parse(run.out.substr(start, end - start));
        byPort[unit.at("Port").get<std::string>()] = unit;
        ++lines;
        start = end + 1;
    }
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

TEST_F(StationTest, UnitLeftOnTheLineIsNotProgrammedTwiceAndAPortAddedIsServed) {
    SimulatedUnit& unit = AddUnit(21, test::LockedDci2Unit());
    const pid_t pid = Start({"--all-ports"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForRecords(1, 60s)) << StartedErr();
    // The unit stays in its bootloader and answers polls: the station leaves it alone.
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(Records().size(), 1U);
    const long writes = Count(unit.CommandLog(), kCmdWritePage);

    // A port that appears while the station runs is served.
    AddUnit(22, test::LockedDci2Unit());
    ASSERT_TRUE(WaitForRecords(2, 60s)) << StartedErr();
    ::kill(pid, SIGINT);
    EXPECT_EQ(test::WaitForProgram(pid), 130) << StartedErr();
    EXPECT_EQ(Count(unit.CommandLog(), kCmdWritePage), writes);
    const auto records = LastRecordByPort();
    ASSERT_EQ(Records().size(), 2U);
    EXPECT_EQ(records.at("COM21").at("ResultCode"), 0);
    EXPECT_EQ(records.at("COM22").at("ResultCode"), 0);
    EXPECT_EQ(units_[22]->FirmwareInfo()[kBootFlagIndex], kStableBootFlag);
}

TEST_F(StationTest, CtrlCDuringTwoUploadsLeavesBothBootSignsCleared) {
    for (int com : {31, 32}) {
        auto options = test::LockedDci2Unit();
        options.pageProgramTime = 30ms; // slow enough to be interrupted in the middle
        SimulatedUnit& unit = AddUnit(com, options);
        Bytes info(48, 0xFF);
        info[kBootFlagIndex] = kStableBootFlag; // a stable firmware before
        unit.SetFirmwareInfo(info);
    }
    const pid_t pid = Start({"--port", "COM31", "--port", "COM32"});
    ASSERT_GT(pid, 0);
    for (int com : {31, 32}) {
        EXPECT_TRUE(units_[com]->WaitForLog(
            [](const Log& log) { return Count(log, kCmdWritePage) >= 2; }, 30s))
            << StartedErr();
    }
    ::kill(pid, SIGINT);
    EXPECT_EQ(test::WaitForProgram(pid), 130) << StartedErr();
    for (int com : {31, 32}) {
        EXPECT_EQ(units_[com]->FirmwareInfo()[kBootFlagIndex], 0xFF) << com;
        EXPECT_EQ(units_[com]->CommandCodes().back(), kCmdLeave) << com;
    }
    const auto records = LastRecordByPort();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records.at("COM31").at("ResultCode"), 130);
    EXPECT_EQ(records.at("COM32").at("ResultCode"), 130);
}

TEST_F(StationTest, OneFileGoesIntoEveryUnitItFitsAndTheCountEnds) {
    AddUnit(41, test::LockedDci2Unit());
    auto otherCustomer = test::LockedDci2Unit();
    otherCustomer.identity.customerVersion = 3;
    AddUnit(42, otherCustomer);
    const auto run = test::RunProgram({TARNWICK_CLI_PROGRAM, "station", "--wait", "5", "--firmware",
                                       (Firmwares() / "261201A_dci2_5.hex").string(), "--port",
                                       "COM41", "--port", "COM42", "--count", "2"});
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
    EXPECT_EQ(Count(units_[42]->CommandLog(), kCmdWritePage), 0);
    const auto records = LastRecordByPort();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records.at("COM41").at("ResultCode"), 0);
    EXPECT_EQ(records.at("COM42").at("ResultCode"), 4);
    EXPECT_NE(run.err.find("total: 1 programmed, 0 up to date, 1 refused, 0 failed"),
              std::string::npos)
        << run.err;
}

} // namespace
} // namespace tarnwick::cli_test
