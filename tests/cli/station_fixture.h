#pragma once

// A station against simulated units on pseudo-terminals: the units, the firmware directory,
// the station run or started in the background, and its records.
#include "hexfile/hex.h"
#include "hexfile/hex_file.h"
#include "tests/support/run_cli.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unit_fixture_parts.h"
#include "tests/support/wait_for.h"
#include "unitsim/simulated_unit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>

namespace tarnwick::test {

class StationFixture : public ::testing::Test {
protected:
    using Bytes = std::vector<std::uint8_t>;
    using Log = std::vector<unitsim::SimulatedUnit::LoggedCommand>;
    using json = nlohmann::json;
    using SimulatedUnit = unitsim::SimulatedUnit;

    void SetUp() override { test::UseStationFolders(folder_.Path(), TARNWICK_SAMPLES_DIR); }
    void TearDown() override {
        // A station a failed assertion left running would serve ports for ever.
        for (const pid_t pid : started_) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                (void)::waitpid(pid, &status, 0);
            }
        }
        for (auto& [com, unit] : units_) {
            if (unit) { // a test may have taken a unit over
                unit->Stop();
            }
        }
    }

    // A unit on COM<com>, switched on unless powerOn is false.
    SimulatedUnit& AddUnit(int com, SimulatedUnit::Options options, bool powerOn = true) {
        auto unit = std::make_unique<SimulatedUnit>(std::move(options));
        EXPECT_EQ(unit->Start(), "");
        EXPECT_EQ(unit->RegisterPort(com), "");
        if (powerOn) {
            unit->PowerOn();
        }
        return *(units_[com] = std::move(unit));
    }

    std::filesystem::path Firmwares() const { return folder_.Path() / "firmware"; }

    // The station with a short wait, and args.
    static std::vector<std::string> Station(const std::vector<std::string>& args) {
        std::vector<std::string> command = {"station", "--wait", "5"};
        command.insert(command.end(), args.begin(), args.end());
        return test::CliCommand(command);
    }
    // The station searching the fixture's firmware directory, and args.
    std::vector<std::string> Command(const std::vector<std::string>& args) const {
        std::vector<std::string> command = Station({"--dir", Firmwares().string()});
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }
    test::TProgramRun Run(const std::vector<std::string>& args) const {
        return test::RunProgram(Command(args));
    }
    pid_t Start(const std::vector<std::string>& args) {
        return Started(test::StartProgram(Command(args), (folder_.Path() / "station.out").string(),
                                          (folder_.Path() / "station.err").string()));
    }
    pid_t StartStation(const std::vector<std::string>& args) {
        return Started(test::StartProgram(Station(args), (folder_.Path() / "station.out").string(),
                                          (folder_.Path() / "station.err").string()));
    }
    pid_t Started(pid_t pid) {
        if (pid > 0) {
            started_.push_back(pid);
        }
        return pid;
    }
    std::string StartedErr() const { return test::ReadFile(folder_.Path() / "station.err"); }

    // A full application image of the fixture's unit, every page holding data, under a
    // name that fits it, outside the firmware directory.
    std::filesystem::path FullImage() {
        const SimulatedUnit probe(test::LockedDci2Unit());
        image_.Resize(probe.ApplicationSize());
        for (std::uint32_t i = 0; i < image_.Length; ++i) {
            image_.Bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 256) % 255);
        }
        std::filesystem::path file = folder_.Path() / "261210A_dci2_5.hex";
        EXPECT_EQ(StoreHex(image_, file), 0);
        return file;
    }
    // Bytes of FullImage() in the middle of the application, away from the start vector and
    // the information block.
    Bytes ImageMiddle() const {
        const std::size_t middle = image_.Length / 2;
        return {image_.Bytes.begin() + static_cast<std::ptrdiff_t>(middle),
                image_.Bytes.begin() + static_cast<std::ptrdiff_t>(middle + 0x1000)};
    }
    Bytes FlashMiddle(int com) const {
        return units_.at(com)->ReadFlash(static_cast<std::uint32_t>(image_.Length / 2), 0x1000);
    }

    // The complete records: the station appends each line in one write, but a reader can see
    // the first part of a line that crosses a page of the file before the rest is copied in.
    std::vector<json> Records() const {
        const std::string text =
            test::ReadFile(folder_.Path() / "state" / "tarnwick" / "records.jsonl");
        std::vector<json> records;
        for (std::size_t start = 0, end = 0; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            records.push_back(json::parse(text.substr(start, end - start)));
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
        return test::WaitFor([&] { return Records().size() >= count; },
                             static_cast<int>(std::chrono::milliseconds(timeout).count()));
    }
    static long Count(const Log& log, std::uint8_t code) {
        return std::count_if(log.begin(), log.end(),
                             [code](const auto& c) { return c.code == code; });
    }

    test::TTempFolder folder_;
    std::map<int, std::unique_ptr<SimulatedUnit>> units_;
    std::vector<pid_t> started_;
    THexFile image_;
};

} // namespace tarnwick::test
