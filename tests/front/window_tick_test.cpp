#include "front/for_window/window_tick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

// The window as the tick sees it: what it reads is set by the test, what it does is written
// down, one word a call.
class FakeWindow : public WindowTickHost {
public:
    // The fake and the tick refer to each other: Step hands the fake to the tick, and the fake
    // calls back into the same tick. The tick must therefore be created first and outlive the
    // fake.
    explicit FakeWindow(WindowTick& tick) : Tick_(tick) {}

    bool Connected = true;
    // A default JobView stands for no job running and no outcome left to take.
    JobView JobNow;
    // 0 is an identified unit, -1 one that still has to be identified.
    int Head = 0;
    bool Calibrates = false;
    bool Disconnects = false;
    // What the upload's checks decide: true posts the job, false drops the request.
    bool ChecksPass = true;
    // The order of the words is compared too, so a new action needs its own word and a change of
    // order in the tick shows up as a failure.
    std::vector<std::string> Calls;

    bool UnitConnected() const override { return Connected; }
    JobView Job() const override { return JobNow; }
    int HeadTableStatus() const override { return Head; }
    bool Calibrating() const override { return Calibrates; }
    bool AutoDisconnectOn() const override { return Disconnects; }
    void PostIdentify() override { Calls.emplace_back("identify"); }
    void CalibrationStep() override { Calls.emplace_back("calibrate"); }
    void RefreshStatusDisplay() override { Calls.emplace_back("refresh"); }
    void AutoDetectStep() override { Calls.emplace_back("detect"); }
    void CheckAndStartUpload() override {
        Calls.emplace_back("check upload");
        if (ChecksPass) {
            Tick_.UploadStarted();
        } else {
            Tick_.DropUpload();
        }
    }
    void StartPendingDownload() override {
        Calls.emplace_back("start download");
        Tick_.DownloadStarted();
    }
    void Disconnect() override { Calls.emplace_back("disconnect"); }
    void PortDismounted() override { Calls.emplace_back("port dismounted"); }
    void ClearUpdaterTexts() override { Calls.emplace_back("clear texts"); }
    void WithdrawStuckJob() override { Calls.emplace_back("withdraw"); }
    void ExpireStatus() override { Calls.emplace_back("expire"); }
    void ReleaseMemoryColours() override { Calls.emplace_back("release colours"); }
    void RescanPorts() override { Calls.emplace_back("scan ports"); }

    // The calls of one more tick.
    std::vector<std::string> Step() {
        // Cleared first, so the result holds this tick's calls alone; it is returned as a copy
        // that a later Step cannot change.
        Calls.clear();
        Tick_.Step(*this);
        return Calls;
    }

private:
    WindowTick& Tick_;
};

using Calls = std::vector<std::string>;
// What every tick ends with; the first tick of twenty also scans the ports.
const Calls kTail{"refresh", "detect", "expire"};

// Takes the first list by value and appends to that copy, so kTail and the other shared lists stay
// as they are.
Calls With(Calls first, const Calls& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// A running upload job in the given phase. Phases 0 and 1 lie before the end of the head read;
// from 2 on the job is past it.
JobView Pending(int phase) {
    JobView job;
    job.Pending = true;
    job.Connected = true;
    job.Code = static_cast<int>(LinkJob::Upload);
    job.JobPhase = phase;
    return job;
}

// One tick from a given state: which calls, in which order, and what the requests are then.
TEST(WindowTick, OneTickDecidesWhatRunsFromTheRequestsTheUnitAndTheJob) {
    using R = RequestState;
    JobView outcomeWaiting;
    outcomeWaiting.Code = static_cast<int>(LinkJob::Upload);
    JobView portGone;
    portGone.PortGone = true;
    JobView portGoneJobEnding = Pending(3);
    portGoneJobEnding.Connected = false;
    portGoneJobEnding.PortGone = true;
    struct Row {
        const char* What;
        JobView Job{};
        Calls Expected;
        int AppMode = kAppModeNormal;
        R Upload = R::NoRequest;
        R Download = R::NoRequest;
        int Head = 0;
        R UploadAfter = R::NoRequest;
        R DownloadAfter = R::NoRequest;
        bool Connected = true;
        bool Calibrates = false;
        bool ChecksPass = true;
    };
    const Row rows[] = {
        {.What = "closed port: only the display",
         .Expected = kTail,
         .Upload = R::Requested,
         .Head = -1,
         .UploadAfter = R::Requested,
         .Connected = false},
        {.What = "a unit not identified is identified",
         .Expected = With({"identify"}, kTail),
         .Head = -1},
        {.What = "the updater asks for the upload with the identification",
         .Expected = With({"identify"}, kTail),
         .AppMode = kAppModeUpdater,
         .Head = -1,
         .UploadAfter = R::Requested},
        {.What = "a requested upload waits for the identification",
         .Expected = With({"identify"}, kTail),
         .Upload = R::Requested,
         .Head = -1,
         .UploadAfter = R::Requested},
        {.What = "an identified unit gets the requested upload",
         .Expected = With({"refresh", "detect", "check upload"}, kTail),
         .Upload = R::Requested,
         .UploadAfter = R::Started},
        {.What = "refused checks drop the request",
         .Expected = With({"refresh", "detect", "check upload"}, kTail),
         .Upload = R::Requested,
         .ChecksPass = false},
        {.What = "the updater lets a refused unit go",
         .Expected =
             With({"refresh", "detect", "check upload", "disconnect", "clear texts"}, kTail),
         .AppMode = kAppModeUpdater,
         .Upload = R::Requested,
         .ChecksPass = false},
        {.What = "an outcome not yet taken holds the request",
         .Job = outcomeWaiting,
         .Expected = kTail,
         .Upload = R::Requested,
         .UploadAfter = R::Requested},
        {.What = "a started upload whose outcome was taken is done",
         .Expected = kTail,
         .Upload = R::Started,
         .Download = R::Started},
        {.What = "a started upload stays while its job runs",
         .Job = Pending(3),
         .Expected = kTail,
         .Upload = R::Started,
         .UploadAfter = R::Started},
        {.What = "an identified unit gets the requested download",
         .Expected = With({"refresh", "start download"}, kTail),
         .Download = R::Requested,
         .DownloadAfter = R::Started},
        {.What = "a calibration steps with an identified unit",
         .Expected = With({"calibrate"}, kTail),
         .Calibrates = true},
        {.What = "a calibration waits for the outcome",
         .Job = outcomeWaiting,
         .Expected = kTail,
         .Calibrates = true},
        {.What = "a gone port is let go on the link's word, with the requests",
         .Job = portGone,
         .Expected = With({"port dismounted"}, kTail),
         .Upload = R::Started,
         .Download = R::Requested,
         .Connected = false},
        {.What = "a gone port waits for the link to end its job",
         .Job = portGoneJobEnding,
         .Expected = kTail,
         .Upload = R::Started,
         .UploadAfter = R::Started,
         .Connected = false},
    };
    for (const Row& row : rows) {
        WindowTick tick;
        tick.Reset(row.AppMode);
        FakeWindow window(tick);
        // Past the tick that scans the ports.
        window.Connected = false;
        (void)window.Step();
        if (row.Upload != R::NoRequest) {
            tick.RequestUpload();
        }
        if (row.Upload == R::Started) {
            tick.UploadStarted();
        }
        if (row.Download != R::NoRequest) {
            tick.RequestDownload();
        }
        if (row.Download == R::Started) {
            tick.DownloadStarted();
        }
        window.Connected = row.Connected;
        window.Head = row.Head;
        window.JobNow = row.Job;
        window.Calibrates = row.Calibrates;
        window.ChecksPass = row.ChecksPass;
        EXPECT_EQ(window.Step(), row.Expected) << row.What;
        EXPECT_EQ(tick.Upload(), row.UploadAfter) << row.What;
        EXPECT_EQ(tick.Download(), row.DownloadAfter) << row.What;
    }
}

// The limit applies to phases 0 and 1 only. With phase 2 no withdrawal may come in all 40 ticks.
TEST(WindowTick, AJobStuckBeforeItsHeadReadIsWithdrawnOnTheTwentyFirstTick) {
    for (const int phase : {0, 1, 2}) {
        WindowTick tick;
        tick.Reset(kAppModeNormal);
        FakeWindow window(tick);
        (void)window.Step();
        // The count of waiting ticks starts at this call, so the tick before it does not count
        // towards the limit.
        tick.JobPosted();
        window.JobNow = Pending(phase);
        // 0 means never withdrawn; otherwise it is the number of the tick after JobPosted, counted
        // from 1, and the loop ends there.
        int withdrawnAt = 0;
        for (int i = 1; i <= 40 && withdrawnAt == 0; ++i) {
            const Calls calls = window.Step();
            if (std::find(calls.begin(), calls.end(), "withdraw") != calls.end()) {
                withdrawnAt = i;
            }
        }
        // A job that got past its head read runs to its end however long it takes.
        EXPECT_EQ(withdrawnAt, phase < 2 ? WindowTick::JobStartTicks + 1 : 0) << phase;
    }
}

// Phase 1 would be withdrawn after the limit, but the unit's head is still missing, so the
// identification is asked for again each time. The fake only notes that request and never calls
// JobPosted, so the tick itself has to keep the timeout from running out.
TEST(WindowTick, AnIdentificationAskedForOnEveryTickNeverTimesOut) {
    WindowTick tick;
    tick.Reset(kAppModeNormal);
    FakeWindow window(tick);
    window.Head = -1;
    window.JobNow = Pending(1);
    for (int i = 0; i < 100; ++i) {
        const Calls calls = window.Step();
        // An assertion rather than an expectation, so that a failure stops at the first wrong tick
        // instead of repeating up to a hundred times.
        ASSERT_EQ(std::count(calls.begin(), calls.end(), "withdraw"), 0) << i;
    }
}

TEST(WindowTick, AnUploadIntoALockedUnitDisconnectsOnceItsIdentificationHasEnded) {
    LinkJobOutcome done;
    done.Code = LinkJob::Upload;
    done.End = JobEnd::Succeeded;
    for (const bool autoDisconnect : {true, false}) {
        WindowTick tick;
        tick.Reset(kAppModeNormal);
        FakeWindow window(tick);
        window.Disconnects = autoDisconnect;
        (void)window.Step();
        tick.RequestUpload();
        tick.UploadStarted();
        const JobEndPlan plan = tick.JobEnded(LinkJob::Upload, done, true);
        ASSERT_TRUE(plan.Identify);
        ASSERT_TRUE(tick.DisconnectPending());
        // The identification that follows the upload runs: nothing is let go yet.
        window.JobNow = Pending(1);
        EXPECT_EQ(window.Step(), kTail);
        EXPECT_TRUE(tick.DisconnectPending());
        window.JobNow = JobView{};
        const Calls expected = autoDisconnect ? With({"disconnect"}, kTail) : kTail;
        EXPECT_EQ(window.Step(), expected) << autoDisconnect;
        EXPECT_FALSE(tick.DisconnectPending());
        EXPECT_EQ(window.Step(), kTail) << "once only";
    }
}

TEST(WindowTick, APendingDisconnectWaitsWhileAnUploadIsRequested) {
    LinkJobOutcome done;
    done.End = JobEnd::Succeeded;
    WindowTick tick;
    tick.Reset(kAppModeNormal);
    FakeWindow window(tick);
    window.Disconnects = true;
    window.Head = -1; // the next unit is still being identified
    (void)window.Step();
    (void)tick.JobEnded(LinkJob::Upload, done, true);
    tick.RequestUpload(); // automatic mode already wants the next unit
    EXPECT_EQ(window.Step(), With({"identify"}, kTail));
    EXPECT_FALSE(tick.DisconnectPending());
}

TEST(WindowTick, TheMemoryColoursAndThePortScanHaveTheirOwnCounts) {
    WindowTick tick;
    tick.Reset(kAppModeNormal);
    FakeWindow window(tick);
    // Both counts run with the port closed, and the closed port keeps other jobs out of the
    // picture.
    window.Connected = false;
    std::vector<int> scans;
    std::vector<int> releases;
    for (int i = 1; i <= 60; ++i) {
        // The hold starts before tick 10 runs, so tick 10 is already the first one counted.
        if (i == 10) {
            tick.HoldMemoryColours();
        }
        const Calls calls = window.Step();
        if (std::find(calls.begin(), calls.end(), "scan ports") != calls.end()) {
            scans.push_back(i);
        }
        if (std::find(calls.begin(), calls.end(), "release colours") != calls.end()) {
            releases.push_back(i);
        }
    }
    // The scan comes on the first tick and then on every twentieth after it: 1, 21, 41. The next
    // would be 61, just outside the loop.
    EXPECT_EQ(scans, (std::vector<int>{1, 21, 41}));
    // With tick 10 as number one, the last held tick is 10 + kMemHoldTicks - 1. The colours are
    // released once, not again on later ticks.
    EXPECT_EQ(releases, (std::vector<int>{10 + kMemHoldTicks - 1}));
    EXPECT_EQ(tick.TickCount(), 60);
}

// What each job's end shows and starts.
TEST(WindowTick, AJobsEndShowsItsTextAndStartsWhatFollows) {
    struct Row {
        const char* What;
        std::vector<StatusShow> Statuses{};
        int AppMode = kAppModeNormal;
        LinkJob Job;
        JobEnd Result = JobEnd::Succeeded;
        ClientHeight Height = ClientHeight::Keep;
        std::optional<bool> UploadFailed = std::nullopt;
        bool Locked = true;
        bool Identify = false;
        bool ErrorBox = false;
        bool Succeeded = false;
        bool DisconnectPending = false;
    };
    const Row rows[] = {
        {.What = "upload into a locked unit",
         .Statuses = {{"HEX succesfully uploaded", kGreen, 200, 10}},
         .Job = LinkJob::Upload,
         .UploadFailed = false,
         .Identify = true,
         .Succeeded = true,
         .DisconnectPending = true},
        {.What = "upload into an open unit",
         .Statuses = {{"HEX succesfully uploaded", kGreen, 200, 10},
                      {"Ignition connected - NOT LOCKED", kYellow, 0, 10}},
         .Job = LinkJob::Upload,
         .UploadFailed = false,
         .Locked = false,
         .Identify = true,
         .Succeeded = true},
        {.What = "the updater does not identify what it programmed",
         .Statuses = {{"HEX succesfully uploaded", kGreen, 200, 10}},
         .AppMode = kAppModeUpdater,
         .Job = LinkJob::Upload,
         .UploadFailed = false,
         .Succeeded = true,
         .DisconnectPending = true},
        {.What = "failed upload",
         .Statuses = {{"why", kRed, 200, 11}},
         .Job = LinkJob::Upload,
         .Result = JobEnd::StepFailed,
         .UploadFailed = true},
        {.What = "upload of a file that did not load",
         .Statuses = {{"why", kRed, 200, 11}},
         .Job = LinkJob::Upload,
         .Result = JobEnd::FileNotLoaded,
         .UploadFailed = true,
         .ErrorBox = true},
        {.What = "download",
         .Statuses = {{"HEX succesfully stored", kGreen, 80, 10}},
         .Job = LinkJob::Download,
         .Identify = true,
         .Succeeded = true},
        {.What = "EEPROM from a file",
         .Statuses = {{"EE data (BIN) succesfully uploaded", kGreen, 200, 10}},
         .Job = LinkJob::EeUpload,
         .Identify = true,
         .Succeeded = true},
        {.What = "EEPROM into a file",
         .Statuses = {{"EE data (BIN) succesfully stored", kGreen, 80, 10}},
         .Job = LinkJob::EeDownload,
         .Identify = true,
         .Succeeded = true},
        {.What = "failed EEPROM read",
         .Statuses = {{"why", kRed, 200, 11}},
         .Job = LinkJob::EeDownload,
         .Result = JobEnd::StepFailed},
        {.What = "identification", .Job = LinkJob::ReadHead, .Height = ClientHeight::Full},
        {.What = "failed identification",
         .Statuses = {{"why", kRed, 80, 20}},
         .Job = LinkJob::ReadHead,
         .Result = JobEnd::HeadFailed,
         .Height = ClientHeight::Compact},
        {.What = "a byte read shows nothing here", .Job = LinkJob::LoadByte},
    };
    for (const Row& row : rows) {
        WindowTick tick;
        tick.Reset(row.AppMode);
        tick.RequestUpload();
        tick.UploadStarted();
        LinkJobOutcome outcome;
        outcome.Code = row.Job;
        outcome.End = row.Result;
        outcome.ErrorText = "why";
        outcome.ErrorDetail = "the file's detail";
        const JobEndPlan plan = tick.JobEnded(row.Job, outcome, row.Locked);
        EXPECT_EQ(plan.Statuses, row.Statuses) << row.What;
        EXPECT_EQ(plan.Identify, row.Identify) << row.What;
        EXPECT_EQ(plan.Height, row.Height) << row.What;
        EXPECT_EQ(plan.UploadFailed, row.UploadFailed) << row.What;
        EXPECT_EQ(plan.ErrorBox.has_value(), row.ErrorBox) << row.What;
        if (row.ErrorBox) {
            EXPECT_EQ(*plan.ErrorBox, "the file's detail");
        }
        EXPECT_EQ(tick.JobSucceeded(), row.Succeeded) << row.What;
        EXPECT_EQ(tick.DisconnectPending(), row.DisconnectPending) << row.What;
        // A successful upload ends its request; a failed one is ended by the next tick.
        const bool uploadDone =
            row.Succeeded && (row.Job == LinkJob::Upload || row.Job == LinkJob::EeUpload);
        EXPECT_EQ(tick.Upload(), uploadDone ? RequestState::NoRequest : RequestState::Started)
            << row.What;
    }
}

TEST(WindowTick, TheIdentificationAfterASuccessfulJobKeepsThatJobsText) {
    LinkJobOutcome ok;
    ok.End = JobEnd::Succeeded;
    WindowTick tick;
    tick.Reset(kAppModeNormal);
    EXPECT_TRUE(tick.JobEnded(LinkJob::ReadHead, ok, true).ShowIdentification);
    (void)tick.JobEnded(LinkJob::Download, ok, true);
    EXPECT_FALSE(tick.JobEnded(LinkJob::ReadHead, ok, true).ShowIdentification);
    // Only that one identification: the next unit's shows its texts again.
    EXPECT_TRUE(tick.JobEnded(LinkJob::ReadHead, ok, true).ShowIdentification);
}

TEST(IdentificationTexts, EachModeNamesWhatItChecks) {
    // All these texts have priority 10 and no hold, so when they are shown in turn each replaces
    // the one before and the last in the list stays on the line.
    const StatusShow connected{"Ignition connected", std::nullopt, 0, 10};
    const StatusShow open{"Ignition connected - NOT LOCKED", kYellow, 0, 10};
    const StatusShow ok{"Ignition connected - OK", kGreen, 0, 10};
    const StatusShow fuse{"Ignition connected - Fuse error", kRed, 0, 10};
    const StatusShow jtag{"Ignition connected - Fuse JTAG or BOD error", kRed, 0, 10};
    struct Row {
        int AppMode;
        std::uint8_t Locked;
        std::uint8_t FuseErrors;
        std::vector<StatusShow> Expected;
    };
    // The rows also fix what a mode leaves out: the updater names neither the lock nor the fuses,
    // and the fuse tester reports 0x02 but adds no fuse text for 0x04, which normal mode does
    // report.
    const Row rows[] = {
        {kAppModeNormal, 1, 0, {connected}},
        {kAppModeNormal, 0, 0, {connected, open}},
        {kAppModeNormal, 0, 0x04, {connected, open, fuse}},
        {kAppModeUpdater, 0, 0x04, {connected}},
        {kAppModeFuseTester, 1, 0, {connected, ok}},
        {kAppModeFuseTester, 0, 0x04, {connected, ok, open}},
        {kAppModeFuseTester, 1, 0x02, {connected, ok, jtag}},
    };
    for (const Row& row : rows) {
        DeviceHead head;
        head.Locked = row.Locked;
        head.FuseErrors = row.FuseErrors;
        // The cast to int makes the two bytes print as numbers rather than as characters.
        EXPECT_EQ(IdentificationTexts(row.AppMode, head), row.Expected)
            << row.AppMode << " locked " << int{row.Locked} << " fuses " << int{row.FuseErrors};
    }
}

// Show, Clear and Expire each return whether they changed the line. The first text has a hold of 3
// ticks and priority 20.
TEST(StatusLine, AHigherPriorityHoldsTheLineUntilItsTicksRunOut) {
    StatusLine line;
    EXPECT_TRUE(line.Show({"COM Open - port cann't be opened", kRed, 3, 20}));
    EXPECT_FALSE(line.Show({"Upload", std::nullopt, 0, 9}));
    // Clear takes a priority, and 10 is too low to remove a text of 20 that is still held.
    EXPECT_FALSE(line.Clear(10));
    EXPECT_FALSE(line.Expire());
    EXPECT_FALSE(line.Expire());
    EXPECT_EQ(line.Shown().Text, "COM Open - port cann't be opened");
    // The third Expire uses up the hold of 3 and empties the line, so its priority no longer
    // blocks lower texts.
    EXPECT_TRUE(line.Expire());
    EXPECT_EQ(line.Shown(), StatusShow{});
    EXPECT_FALSE(line.Expire()) << "an empty line has nothing to expire";
    // The same priority replaces; a text without hold stays.
    EXPECT_TRUE(line.Show({"Ignition connected - OK", kGreen, 0, 10}));
    EXPECT_TRUE(line.Show({"Ignition connected - NOT LOCKED", kYellow, 0, 10}));
    // A hold of 0 means no time limit, not an immediate end: 300 calls leave the text in place.
    for (int i = 0; i < 300; ++i) {
        ASSERT_FALSE(line.Expire());
    }
    EXPECT_EQ(line.Shown().Colour, kYellow);
    // 100 outranks the 10 on the line, so the text goes and the priority falls back to 0.
    EXPECT_TRUE(line.Clear(100));
    EXPECT_EQ(line.Shown().Priority, 0);
}

TEST(StatusLine, LongTextsAreCutAtACharacterBoundary) {
    StatusLine line;
    // The limit is counted in bytes, and for plain one-byte characters the text is cut exactly
    // there.
    line.Show({std::string(150, 'x'), kRed, 0, 20});
    EXPECT_EQ(line.Shown().Text, std::string(StatusLine::TextLimit, 'x'));
    // The two escaped bytes are one UTF-8 character after 98 plain ones. The limit falls inside
    // it, so the whole character is dropped and 98 bytes remain, not half a character at the end.
    line.Show({std::string(98, 'x') + "\xc3\xa9" + "tail", kRed, 0, 20});
    EXPECT_EQ(line.Shown().Text, std::string(98, 'x'));
}

} // namespace
} // namespace tarnwick
