// The unit session that the terminal's commands and the station's ports share, run in-process
// against simulated units on pseudo-terminals: opening a port, the wait for the unit, the
// identification, an upload and the look after it under both policies, and a stop.
#include "front/firmware/firmware_read.h"
#include "front/session/unit_session.h"
#include "front/startup/app_mode.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unit_fixture_parts.h"
#include "unitsim/simulated_unit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

using unitsim::SimulatedUnit;

constexpr std::uint8_t kCmdWritePage = 0x68;
constexpr std::size_t kBootFlagIndex = 47;
constexpr std::uint8_t kStableBootFlag = 0xA5;

// What a front end saw of a session: the failures told, the phases shown, the jobs left.
struct Seen {
    std::vector<UnitOutcome> Failures;
    std::vector<std::string> Phases;
    int JobsLeft = 0;
};

class UnitSessionTest : public ::testing::Test {
protected:
    void SetUp() override { test::UsePrivateFolders(folder_.Path()); }
    void TearDown() override {
        session_.reset();
        for (auto& unit : units_) {
            unit->Stop();
        }
    }

    SimulatedUnit& AddUnit(int com, bool powered = true) {
        units_.push_back(std::make_unique<SimulatedUnit>(test::LockedDci2Unit()));
        EXPECT_EQ(units_.back()->Start(), "");
        EXPECT_EQ(units_.back()->RegisterPort(com), "");
        if (powered) {
            units_.back()->PowerOn();
        }
        return *units_.back();
    }
    std::filesystem::path RecordsFile() const { return folder_.Path() / "records.jsonl"; }

    UnitSession& MakeSession(UnitWatch watch = {}) {
        watch.LostLimit = std::chrono::seconds(30);
        watch.Failed = [this](const UnitOutcome& failure) { seen_.Failures.push_back(failure); };
        watch.ShowPhase = [this](const std::string& phase, int, int) {
            seen_.Phases.push_back(phase);
        };
        watch.JobLeft = [this] { ++seen_.JobsLeft; };
        session_ = std::make_unique<UnitSession>(RecordsFile(), std::move(watch));
        session_->Jobs().OpenRecord("test", "");
        return *session_;
    }
    static UnitPortSetup Setup(const std::string& name) {
        UnitPortSetup setup;
        setup.Name = name;
        return setup;
    }
    // Open, the unit's first answer and its identification, as every front end starts.
    void Begin(UnitSession& session, const std::string& name) {
        ASSERT_TRUE(session.Open(Setup(name)).Ok());
        ASSERT_TRUE(session.WaitForUnit(std::chrono::seconds(30)).Ok());
        const UnitOutcome identified = session.Identify();
        ASSERT_TRUE(identified.Ok()) << identified.Text;
        ASSERT_TRUE(session.Identified());
        EXPECT_EQ(identified.JobResult, 0);
    }
    static FirmwareFile Sample() {
        return ReadFirmwareFile(std::filesystem::path(TARNWICK_SAMPLES_DIR) / "261201A_dci2_5.hex",
                                kAppModeNormal);
    }

    test::TTempFolder folder_;
    std::vector<std::unique_ptr<SimulatedUnit>> units_;
    std::unique_ptr<UnitSession> session_;
    Seen seen_;
};

TEST_F(UnitSessionTest, StepsBeforeAUnitEndWithWhatFailedInWordsAndTellIt) {
    AddUnit(44, false); // registered, never powered
    // None of them gets to open the port.
    const struct {
        std::string name;
        std::string text;
        UnitEnd end;
        bool trace; // a trace whose file cannot be written
    } cases[] = {
        {"COMX", "not a port (give COM<n> or a device path)", UnitEnd::NotAPort, false},
        {"COM43",
         "cannot open COM43: the port does not exist (no entry COM43 in the port map " +
             (folder_.Path() / "ports").string() + ")",
         UnitEnd::PortMissing, false},
        {"/nonexistent/ttyUSB9",
         "cannot open /nonexistent/ttyUSB9: the port does not exist (is the adapter plugged "
         "in?); `tarnwick-cli ports` lists the ports present",
         UnitEnd::NotOpened, false},
        {"COM44", "cannot write the trace file x", UnitEnd::TraceFailed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen_ = {};
        UnitSession& session = MakeSession();
        UnitPortSetup setup = Setup(c.name);
        if (c.trace) {
            setup.MakeTrace = [](FrameTraceSink&) {
                return std::optional<std::string>("cannot write the trace file x");
            };
        }
        const UnitOutcome opened = session.Open(setup);
        EXPECT_EQ(opened.End, c.end);
        EXPECT_EQ(opened.Text, c.text);
        EXPECT_FALSE(opened.JobResult);
        EXPECT_FALSE(session.PortOpened());
        ASSERT_EQ(seen_.Failures.size(), 1U);
        EXPECT_EQ(seen_.Failures[0].Text, c.text);
    }

    // A unit that does not answer: the wait ends, the record says so in words.
    seen_ = {};
    UnitSession& session = MakeSession();
    ASSERT_TRUE(session.Open(Setup("COM44")).Ok());
    EXPECT_TRUE(session.PortOpened());
    const UnitOutcome waited = session.WaitForUnit(std::chrono::milliseconds(300));
    EXPECT_EQ(waited.End, UnitEnd::NoUnit);
    EXPECT_EQ(waited.Text, "no unit answered");
    EXPECT_EQ(session.Jobs().Record().ErrorText, "no unit answered");
    ASSERT_EQ(seen_.Failures.size(), 1U);
    EXPECT_EQ(seen_.Failures[0].End, UnitEnd::NoUnit);
    EXPECT_FALSE(session.Identified());
}

TEST_F(UnitSessionTest, AnUploadAndTheLookAfterItFollowThePolicy) {
    const struct {
        const char* name;
        bool refused; // every page write is refused: the upload fails, the unit still answers
        AfterUpload policy;
        UnitEnd end;
        int jobsLeft; // identify, upload, and the look when there is one
        bool programmed;
    } cases[] = {
        {"programmed, looked at", false, AfterUpload::LookDecides, UnitEnd::Done, 3, true},
        {"failed, looked at", true, AfterUpload::LookDecides, UnitEnd::JobFailed, 3, false},
        {"failed, not looked at", true, AfterUpload::UploadDecides, UnitEnd::JobFailed, 2, false},
    };
    int com = 45;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen_ = {};
        SimulatedUnit& unit = AddUnit(com);
        if (c.refused) {
            SimulatedUnit::Fault nack;
            nack.kind = SimulatedUnit::FaultKind::Nack;
            nack.code = kCmdWritePage;
            nack.times = 100000;
            unit.InjectFault(nack);
        }
        UnitSession& session = MakeSession();
        Begin(session, "COM" + std::to_string(com++));
        const UnitOutcome upload = session.Upload(Sample());
        EXPECT_EQ(upload.End, c.end) << upload.Text;
        ASSERT_TRUE(upload.JobResult);
        const UnitOutcome end = session.LookAfterUpload(upload, c.policy);
        EXPECT_EQ(end.End, c.end);
        EXPECT_EQ(seen_.JobsLeft, c.jobsLeft);
        EXPECT_FALSE(seen_.Phases.empty());
        EXPECT_EQ(unit.FirmwareInfo()[kBootFlagIndex] == kStableBootFlag, c.programmed);
        const UnitRecord& record = session.Jobs().Record();
        if (c.programmed) {
            EXPECT_EQ(end.Text, "HEX succesfully uploaded");
            EXPECT_EQ(record.ErrorText, "");
            EXPECT_EQ(record.JobResult, 0);
            EXPECT_TRUE(seen_.Failures.empty());
        } else {
            // The failure in words, and the record keeps the upload's result after a look.
            EXPECT_FALSE(end.Text.empty());
            EXPECT_EQ(end.Text, upload.Text);
            EXPECT_EQ(record.JobResult, *upload.JobResult);
            EXPECT_NE(record.JobResult, 0);
            EXPECT_EQ(record.ErrorText, upload.Text);
            ASSERT_EQ(seen_.Failures.size(), 1U);
            EXPECT_EQ(seen_.Failures[0].End, UnitEnd::JobFailed);
        }
        // The record's state after: the look's after a programmed unit (its firmware correct
        // now), the unit as empty as before after a failed upload.
        ASSERT_TRUE(record.Before && record.After);
        EXPECT_EQ(record.Before->FirmwareState, 255);
        EXPECT_EQ(record.After->FirmwareState, c.programmed ? 0 : 255);
    }
}

TEST_F(UnitSessionTest, AStopLeavesTheJobToTheCloseOrCutsItForTheNextUnit) {
    // The unit never hears a page write: the upload is still pending when the stop is seen.
    for (const bool serveOn : {false, true}) {
        SCOPED_TRACE(serveOn ? "serving on" : "ending");
        seen_ = {};
        SimulatedUnit& unit = AddUnit(serveOn ? 47 : 46);
        UnitWatch watch;
        watch.ServeOn = serveOn;
        bool stop = false;
        watch.StopWanted = [&stop] { return stop; };
        UnitSession& session = MakeSession(std::move(watch));
        Begin(session, serveOn ? "COM47" : "COM46");
        SimulatedUnit::Fault unheard;
        unheard.kind = SimulatedUnit::FaultKind::Unheard;
        unheard.code = kCmdWritePage;
        unheard.times = 100000;
        unit.InjectFault(unheard);
        stop = true;
        const UnitOutcome upload = session.Upload(Sample());
        EXPECT_EQ(upload.End, UnitEnd::Stopped);
        EXPECT_EQ(upload.Text, "stopped by the operator");
        EXPECT_FALSE(upload.JobResult);
        const UnitRecord& record = session.Jobs().Record();
        if (serveOn) {
            // Cut at once: the worker is gone, and the record has what the cut left.
            EXPECT_FALSE(session.Link().WorkerRunning());
            EXPECT_EQ(record.ErrorDetail, "Running process broken");
        } else {
            EXPECT_TRUE(session.Link().WorkerRunning());
            EXPECT_EQ(record.ErrorText, "stopped by the operator");
            EXPECT_EQ(session.Close(), StopResult::Stopped);
            EXPECT_FALSE(session.Link().WorkerRunning());
        }
        EXPECT_NE(unit.FirmwareInfo()[kBootFlagIndex], kStableBootFlag);
    }
}

} // namespace
} // namespace tarnwick
