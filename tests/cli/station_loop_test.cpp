// A station's port loop run in-process against simulated units on pseudo-terminals: the
// loop, the counts and lines of the station and the live state, without starting the program.
#include "cli/station.h"
#include "cli/station_port.h"
#include "front/firmware/signature_trust.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unit_fixture_parts.h"
#include "tests/support/wait_for.h"
#include "unitsim/simulated_unit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tarnwick::cli_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using unitsim::SimulatedUnit;
using namespace cli;

// Runs port loops inside the test process against simulated units on pseudo-terminals, and
// compares what the station tells with what the units went through. The fixture registers units by
// COM number and builds a station whose output, messages, heartbeats, live state and totals land
// in fixture members. A test starts its ports on that station and waits until they are done before
// it reads those members. The ports are given the station by reference, so it is declared before
// them and destroyed after them.
constexpr std::uint8_t kCmdLeave = 0x0F;
constexpr std::uint8_t kCmdWritePage = 0x68;
// Index into the bytes of FirmwareInfo(). A completed upload leaves kStableBootFlag there; a unit
// lost in the middle must hold something else.
constexpr std::size_t kBootFlagIndex = 47;
constexpr std::uint8_t kStableBootFlag = 0xA5;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class StationLoopTest : public ::testing::Test {
protected:
    void SetUp() override { test::UseStationFolders(folder_.Path(), TARNWICK_SAMPLES_DIR); }
    // Stops the units before the fixture's members are destroyed, so folder_ still exists while
    // they end.
    void TearDown() override {
        for (auto& unit : units_) {
            unit->Stop();
        }
    }

    // The unit is started before its COM number is registered, and powered last. Start and
    // RegisterPort return an error text, empty on success. The returned reference stays valid when
    // more units are added: a growing vector moves the pointers, not the units.
    SimulatedUnit& AddUnit(int com, SimulatedUnit::Options options) {
        units_.push_back(std::make_unique<SimulatedUnit>(std::move(options)));
        EXPECT_EQ(units_.back()->Start(), "");
        EXPECT_EQ(units_.back()->RegisterPort(com), "");
        units_.back()->PowerOn();
        return *units_.back();
    }
    std::filesystem::path Firmwares() const { return folder_.Path() / "firmware"; }
    std::filesystem::path RecordsFile() const { return folder_.Path() / "records.jsonl"; }

    // A station serving the ports once each, its unit lines as JSON, with a live state.
    std::unique_ptr<Station> MakeStation(const std::vector<std::string>& ports) {
        StationOptions options;
        options.Ports = ports;
        options.Directory = Firmwares().string();
        options.Once = true;
        options.Json = true;
        options.WaitSeconds = 30;
        options.RecordsFile = RecordsFile().string();
        // With status and plain lines off, out_ takes nothing but the JSON lines, which the test
        // can parse one by one.
        StationDisplay display;
        display.StatusLines = false;
        display.PlainLines = false;
        display.Live = live_;
        display.Totals = [this](const std::string& totals) { totals_.push_back(totals); };
        // The streams, the messages and the heartbeat board are fixture members, so they outlive
        // the station, which is a local of the test body.
        return std::make_unique<Station>(
            options,
            StationFirmware::OneDirectory(Firmwares(),
                                          StationFirmware::SignedReader(ReadSignatureTrust({}))),
            out_, messages_, std::move(display), heartbeats_);
    }

    test::TTempFolder folder_;
    std::vector<std::unique_ptr<SimulatedUnit>> units_;
    std::ostringstream out_;
    std::ostringstream err_;
    // Declared after err_, because members are constructed in that order and this one is given the
    // stream. The false leaves out the journal priority, so err_ holds plain text.
    StationMessages messages_{err_, false};
    HeartbeatBoard heartbeats_;
    std::shared_ptr<StationLive> live_ =
        std::make_shared<StationLive>(std::chrono::system_clock::now());
    std::vector<std::string> totals_;
};

TEST_F(StationLoopTest, PortLoopsProgramOneUnitLoseAnotherAndTellTheStationAndTheLiveState) {
    SimulatedUnit& programmed = AddUnit(31, test::LockedDci2Unit());
    SimulatedUnit& vanishing = AddUnit(32, test::LockedDci2Unit());
    SimulatedUnit::Fault vanish;
    vanish.kind = SimulatedUnit::FaultKind::Disappear;
    vanish.code = kCmdWritePage;
    // The second page write is late enough that the upload has begun and early enough that it
    // cannot have finished, so the boot flag must still be missing afterwards.
    vanish.occurrence = 2;
    vanishing.InjectFault(vanish);

    const std::unique_ptr<Station> station = MakeStation({"COM31", "COM32"});
    std::vector<std::unique_ptr<StationPort>> ports;
    for (const char* name : {"COM31", "COM32"}) {
        ports.push_back(std::make_unique<StationPort>(name, *station));
        ports.back()->Start();
    }
    // The streams and vectors of the fixture have no lock of their own here, so nothing below may
    // be read until both loops are done.
    ASSERT_TRUE(test::WaitFor([&] { return ports[0]->Done() && ports[1]->Done(); }, 120'000))
        << err_.str();
    EXPECT_EQ(ports[0]->End(), PortEnd::Ended);
    EXPECT_FALSE(ports[0]->Away());
    // A loop that ended is no longer watched.
    EXPECT_TRUE(heartbeats_.Stalled(HeartbeatBoard::Clock::now() + 1h, 1s).empty());

    // The unit of COM31 holds the firmware and was sent off to start it.
    EXPECT_EQ(programmed.FirmwareInfo()[kBootFlagIndex], kStableBootFlag);
    EXPECT_EQ(programmed.CommandCodes().back(), kCmdLeave);
    EXPECT_NE(vanishing.FirmwareInfo()[kBootFlagIndex], kStableBootFlag);

    std::map<std::string, json> byPort;
    for (const std::string& line : Lines(out_.str())) {
        const json unit = json::parse(line);
        byPort[unit.at("Port").get<std::string>()] = unit;
    }
    ASSERT_EQ(byPort.size(), 2U) << out_.str();
    EXPECT_EQ(byPort.at("COM31").at("Outcome"), "programmed");
    EXPECT_EQ(byPort.at("COM31").at("Decision"), "upload");
    EXPECT_EQ(byPort.at("COM31").at("Text"), "HEX succesfully uploaded");
    EXPECT_EQ(byPort.at("COM31").at("Unit").at("HwKey"), 0x1010);
    EXPECT_EQ(byPort.at("COM31").at("File"), (Firmwares() / "261201A_dci2_5.hex").string());
    EXPECT_EQ(byPort.at("COM32").at("Outcome"), "failed");
    EXPECT_FALSE(byPort.at("COM32").at("Text").get<std::string>().empty());

    // One record per unit, and the live state holds each as exactly the line written.
    std::ifstream in(RecordsFile());
    std::stringstream records;
    records << in.rdbuf();
    const std::vector<std::string> recordLines = Lines(records.str());
    ASSERT_EQ(recordLines.size(), 2U);
    const LiveSnapshot snapshot = live_->Snapshot();
    ASSERT_EQ(snapshot.Results.size(), 2U);
    // The two ports finish in no fixed order, so a result is looked up among the record lines
    // instead of being compared by position.
    for (const LiveResult& result : snapshot.Results) {
        EXPECT_NE(std::find(recordLines.begin(), recordLines.end(), result.Record),
                  recordLines.end())
            << result.Record;
        EXPECT_EQ(json::parse(result.Record).at("Port"), result.Port);
    }
    EXPECT_EQ(snapshot.Totals[0], 1U); // programmed
    EXPECT_EQ(snapshot.Totals[3], 1U); // failed
    ASSERT_EQ(snapshot.Tiles.size(), 2U);
    EXPECT_EQ(snapshot.Tiles[0].Port, "COM31");
    ASSERT_TRUE(snapshot.Tiles[0].Unit);
    EXPECT_EQ(snapshot.Tiles[0].Unit->HwKey, 0x1010);

    // The counts: told after each unit, the last one the total; a failed unit fails the run.
    ASSERT_EQ(totals_.size(), 2U);
    EXPECT_EQ(totals_.back(), "1 programmed, 0 up to date, 0 refused, 1 failed");
    EXPECT_EQ(station->TotalsText(), totals_.back());
    EXPECT_EQ(station->ExitStatus(), 1);
}

TEST_F(StationLoopTest, APortWithoutADeviceEndsNotOpenedAndFailsTheStation) {
    // No unit was added as COM39, so the port has nothing to open. Without a unit there is no
    // result line: out_ stays empty, the reason goes to err_, and the exit status is still 1.
    const std::unique_ptr<Station> station = MakeStation({"COM39"});
    StationPort port("COM39", *station);
    port.Start();
    ASSERT_TRUE(test::WaitFor([&] { return port.Done(); }, 60'000));
    EXPECT_EQ(port.End(), PortEnd::NotOpened);
    EXPECT_FALSE(port.Away()); // only a port served again waits to come back
    EXPECT_EQ(out_.str(), "");
    EXPECT_NE(err_.str().find("COM39"), std::string::npos) << err_.str();
    EXPECT_EQ(station->ExitStatus(), 1);
}

} // namespace
} // namespace tarnwick::cli_test
