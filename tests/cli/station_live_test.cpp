// The station's live state and what its web side renders of it, without sockets.
#include "cli/station_live.h"
#include "cli/station_live_text.h"

#include "front/present/status_colour.h"
#include "front/session/end_texts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <sstream>

namespace tarnwick::cli {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A fixed wall-clock time, so that times in the rendered texts can be compared exactly; the
// metrics test expects it as 1.8e9.
const auto kStart = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

// Builds a finished job whose fields follow from the port, outcome and seconds. Any outcome other
// than "programmed" gets the failure text and its colour, so "refused" and "up to date" are red
// here as well. Ended drops the fraction that Seconds keeps: 12.5 s ends 12 s after kStart.
LiveResult ResultOf(const std::string& port, const std::string& outcome, double seconds) {
    LiveResult result;
    result.Port = port;
    result.Outcome = outcome;
    result.Seconds = seconds;
    result.Ended = kStart + std::chrono::seconds(static_cast<int>(seconds));
    result.SerialNumber = "SN-" + port;
    result.File = "261201A_dci2_5.hex";
    result.Text = outcome == "programmed" ? TextUploadDone : "the unit stopped answering";
    result.Colour = EndTextColour(outcome != "programmed", result.Text);
    result.Record = R"({"Port":")" + port + R"("})";
    return result;
}

// The samples of a metrics text by their name and labels: "name{a="b"}" -> value.
std::map<std::string, double> Samples(const std::string& text) {
    std::map<std::string, double> samples;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Split at the last space, because a label's value may itself contain spaces. This relies
        // on the value being the last thing on the line, with no timestamp after it.
        const std::size_t space = line.rfind(' ');
        samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return samples;
}

TEST(EndTextColourTest, TheStatusLineColoursOfAJobsEnd) {
    const struct {
        const char* text;
        std::optional<Rgb> colour;
        bool failed;
    } cases[] = {
        {TextUploadDone, kGreen, false},
        {TextDownloadDone, kGreen, false},
        {TextEeUploadDone, kGreen, false},
        {TextNotLocked, kYellow, false},
        {"the unit stopped answering", kRed, true},
        {TextUploadDone, kRed, true},
        {"FW is up to date", std::nullopt, false},
    };
    // Failure outranks the text: TextUploadDone is green for a job that succeeded and red for one
    // that failed. A text without a colour of its own gives nullopt, not a default colour.
    for (const auto& c : cases) {
        EXPECT_EQ(EndTextColour(c.failed, c.text), c.colour) << c.text;
    }
}

TEST(StationLiveTest, ResultsCountByPortAndOutcomeAndKeepTheLastFifty) {
    StationLive live(kStart);
    const struct {
        const char* port;
        const char* outcome;
        double seconds;
    } results[] = {{"COM1", "programmed", 12.5},
                   {"COM2", "failed", 0.5},
                   {"COM1", "refused", 1},
                   {"COM1", "programmed", 61},
                   {"COM2", "up to date", 2}};
    for (const auto& r : results) {
        live.UnitResult(ResultOf(r.port, r.outcome, r.seconds));
    }
    const LiveSnapshot snapshot = live.Snapshot();
    // The slots stand for outcomes: 0 is programmed and 2 is refused, as COM1 shows. COM2 fills 1
    // and 3, and the half-second job found in Durations[3] below makes 3 failed and 1 up to date.
    // None of these results falls in the last slot.
    EXPECT_EQ(snapshot.Totals, (std::array<std::uint64_t, 5>{2, 1, 1, 1, 0}));
    EXPECT_EQ(snapshot.ByPort.at("COM1"), (std::array<std::uint64_t, 5>{2, 0, 1, 0, 0}));
    EXPECT_EQ(snapshot.ByPort.at("COM2"), (std::array<std::uint64_t, 5>{0, 1, 0, 1, 0}));
    // Cumulative buckets: 12.5 s falls in 15 and above, 61 s in 90 and above.
    const LiveHistogram& programmed = snapshot.Durations[0];
    EXPECT_EQ(programmed.Count, 2U);
    EXPECT_DOUBLE_EQ(programmed.Sum, 73.5);
    // Each slot counts the jobs up to its bound, so the figures never fall from left to right and
    // the last one equals Count. Slot 4, for 15 s, takes the first job and slot 9, for 90 s, adds
    // the second.
    EXPECT_EQ(programmed.Buckets, (std::array<std::uint64_t, 11>{0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2}));
    EXPECT_EQ(snapshot.Durations[3].Buckets[0], 1U); // 0.5 s fails within 1 s
    ASSERT_EQ(snapshot.Results.size(), 5U);
    EXPECT_EQ(snapshot.Results.front().Outcome, "up to date"); // the newest first
    // Neither port was opened here: a result alone is enough to give its port a tile.
    EXPECT_EQ(snapshot.Tiles.size(), 2U);
    EXPECT_EQ(snapshot.Tiles[1].Last->Outcome, "up to date");

    for (int i = 0; i < 60; ++i) {
        live.UnitResult(ResultOf("COM3", "programmed", i));
    }
    const LiveSnapshot later = live.Snapshot();
    // The 60 new jobs last 0 to 59 s, so the 50 kept run from 59 down to 10 and the five earlier
    // results are gone. The totals are not trimmed with the list: 2 programmed before and 60 now
    // make 62.
    ASSERT_EQ(later.Results.size(), kLiveResultsKept);
    EXPECT_DOUBLE_EQ(later.Results.front().Seconds, 59);
    EXPECT_DOUBLE_EQ(later.Results.back().Seconds, 10);
    EXPECT_EQ(later.Totals[0], 62U);
}

TEST(StationLiveTest, ATileFollowsItsPortsTurnAndProgressIsToldAtMostFourTimesASecond) {
    StationLive live(kStart);
    // Progress is paced by the steady time passed in, so the test needs no sleep. It is separate
    // from kStart, the wall-clock time from which the job's age is counted.
    const auto t0 = std::chrono::steady_clock::time_point(100s);
    live.PortOpened("COM4", "/dev/pts/7");
    live.UnitStarted("COM4", kStart);
    live.UnitIdentified("COM4", UnitIdentity{0x1010, "DCI-2 Twin", 5, "ATmega128"});
    // Taken after the port was opened and the unit identified, so that the events of those steps
    // stay out of the count below.
    const std::uint64_t before = live.LastEvent();
    live.PortPhase("COM4", "uploading", 0, t0);
    live.PortPhase("COM4", "uploading", 10, t0 + 100ms); // too soon: not told
    live.PortPhase("COM4", "uploading", 20, t0 + 200ms); // not told either
    live.PortPhase("COM4", "uploading", 20, t0 + 300ms); // nothing changed
    live.PortPhase("COM4", "uploading", 30, t0 + 300ms); // told
    live.PortPhase("COM4", "verifying", 40, t0 + 310ms); // a new phase: told at once
    const LiveEvents events = live.EventsAfter(before, 0ms);
    EXPECT_FALSE(events.Missed);
    // Four a second means a gap of 250 ms. The three events are 0 at the start, 30 after 300 ms
    // and the new phase after 310 ms, which does not wait for the gap.
    EXPECT_EQ(events.Events.size(), 3U);
    for (const LiveEvent& event : events.Events) {
        EXPECT_EQ(event.Kind, LiveEventKind::Tile);
        EXPECT_EQ(event.Port, "COM4");
    }
    const LiveTile tile = *live.Tile("COM4");
    EXPECT_EQ(tile.Device, "/dev/pts/7");
    EXPECT_EQ(tile.Phase, "verifying");
    EXPECT_EQ(tile.Progress, 40);
    EXPECT_TRUE(tile.Busy);
    EXPECT_EQ(tile.Unit->HardwareName, "DCI-2 Twin");

    // The time passed in stands for now: the unit started at kStart, so 7 s later the job is 7 s
    // old.
    const json j = json::parse(LiveTileJson(tile, kStart + 7s));
    EXPECT_EQ(j.at("Unit").at("Key"), "0x1010");
    EXPECT_EQ(j.at("Progress"), 40);
    EXPECT_DOUBLE_EQ(j.at("JobSeconds").get<double>(), 7.0);

    live.UnitResult(ResultOf("COM4", "failed", 3));
    EXPECT_FALSE(live.Tile("COM4")->Busy);
    // The Last of one answer is the starting point of the next, so a reader sees no event twice. A
    // result makes two events here, and the Result comes first with the job's record unchanged.
    const LiveEvents result = live.EventsAfter(events.Last, 0ms);
    ASSERT_EQ(result.Events.size(), 2U);
    EXPECT_EQ(result.Events[0].Kind, LiveEventKind::Result);
    EXPECT_EQ(result.Events[0].Record, R"({"Port":"COM4"})");

    // The port's device goes: the tile stays, shown as gone, until the port is opened again
    // on whatever device its name leads to then.
    EXPECT_FALSE(json::parse(LiveTileJson(*live.Tile("COM4"), kStart)).at("Gone").get<bool>());
    live.PortGone("COM4");
    const LiveEvents gone = live.EventsAfter(result.Last, 0ms);
    ASSERT_EQ(gone.Events.size(), 1U);
    EXPECT_EQ(gone.Events[0].Port, "COM4");
    EXPECT_TRUE(json::parse(LiveTileJson(*live.Tile("COM4"), kStart)).at("Gone").get<bool>());
    // Opening the port again clears Gone and takes the new device, but keeps the last result, so
    // the tile still shows how the previous unit ended.
    live.PortOpened("COM4", "/dev/pts/9");
    const json back = json::parse(LiveTileJson(*live.Tile("COM4"), kStart));
    EXPECT_FALSE(back.at("Gone").get<bool>());
    EXPECT_EQ(back.at("Device"), "/dev/pts/9");
    EXPECT_EQ(back.at("Last").at("Outcome"), "failed");

    // Forgetting goes further than PortGone: the tile itself is removed, and asking for it gives
    // nothing.
    live.PortForgotten("COM4");
    EXPECT_FALSE(live.Tile("COM4").has_value());
}

TEST(StationLiveTest, AReaderThatFellBehindStartsAgainAndTheEndIsTold) {
    StationLive live(kStart);
    const std::uint64_t start = live.LastEvent();
    EXPECT_TRUE(live.EventsAfter(start, 0ms).Events.empty());
    // The loop runs one time more than the number of events kept, so the first event after start
    // has been dropped by the end. That is the smallest gap a reader must be told about.
    for (std::size_t i = 0; i <= kLiveEventsKept; ++i) {
        live.PortMessage("COM5", "message " + std::to_string(i), false);
    }
    const LiveEvents behind = live.EventsAfter(start, 0ms);
    // Missed comes with no events at all, not with those that are left, so a reader cannot take an
    // incomplete list for a full one. Last is still valid and is where it goes on from.
    EXPECT_TRUE(behind.Missed);
    EXPECT_TRUE(behind.Events.empty());
    // One before the newest event is still within what is kept, so just that event comes back.
    const LiveEvents current = live.EventsAfter(behind.Last - 1, 0ms);
    EXPECT_FALSE(current.Missed);
    ASSERT_EQ(current.Events.size(), 1U);

    live.SetRun(LiveRun::Stopping);
    live.SetRun(LiveRun::Ended);
    live.SetRun(LiveRun::Running); // an ended station stays ended
    const LiveEvents end = live.EventsAfter(current.Last, 0ms);
    // Three calls but two events: the change back to Running after the end is dropped without
    // telling readers.
    ASSERT_EQ(end.Events.size(), 2U);
    EXPECT_EQ(end.Events[1].Run, LiveRun::Ended);
    EXPECT_EQ(live.Snapshot().Run, LiveRun::Ended);
}

TEST(StationLiveTextTest, TheStateAsJson) {
    StationLive live(kStart);
    live.PortOpened("COM1", "/dev/ttyUSB0");
    live.UnitResult(ResultOf("COM1", "programmed", 10));
    live.UnitResult(ResultOf("COM2", "failed", 4));
    live.UnitResult(ResultOf("COM2", "refused", 1));
    live.SetRun(LiveRun::Stopping);
    const json state = json::parse(LiveStateJson(live.Snapshot()));
    EXPECT_EQ(state.at("Run"), "stopping");
    EXPECT_EQ(state.at("Started"), UtcTimeText(kStart));
    ASSERT_EQ(state.at("Ports").size(), 2U);
    EXPECT_EQ(state.at("Ports")[0].at("Device"), "/dev/ttyUSB0");
    EXPECT_EQ(state.at("Ports")[0].at("Last").at("Colour"), "#00ff00");
    // COM2's last job was refused; it is red because ResultOf gives that outcome the failure text.
    EXPECT_EQ(state.at("Ports")[1].at("Last").at("Colour"), "#ff0000");
    EXPECT_EQ(state.at("Totals").at("Programmed"), 1);
    EXPECT_EQ(state.at("Totals").at("Failed"), 1);
    EXPECT_EQ(state.at("Totals").at("Refused"), 1);
    // One programmed unit out of three handled gives 33.3 percent; failed and refused units both
    // lower the yield.
    EXPECT_NEAR(state.at("Totals").at("YieldPercent").get<double>(), 100.0 / 3, 1e-9);
    ASSERT_EQ(state.at("Results").size(), 3U);
    EXPECT_EQ(state.at("Results")[0].at("Outcome"), "refused");
    EXPECT_EQ(state.at("Results")[2].at("SerialNumber"), "SN-COM1");
    EXPECT_EQ(state.at("Results")[2].at("File"), "261201A_dci2_5.hex");
    // Before the first result there is nothing to divide by, so the yield is null and cannot be
    // mistaken for 0 percent.
    EXPECT_TRUE(json::parse(LiveStateJson(StationLive(kStart).Snapshot()))
                    .at("Totals")
                    .at("YieldPercent")
                    .is_null());
}

TEST(StationLiveTextTest, TheMetricsCountByPortAndOutcomeInPrometheusText) {
    StationLive live(kStart);
    live.PortOpened("COM9", "/dev/pts/1"); // present, nothing handled yet
    // Started without a result, so COM9 is the one busy port expected below. The results of the
    // other two come without a start and leave them idle.
    live.UnitStarted("COM9", kStart);
    live.UnitResult(ResultOf("COM1", "programmed", 10));
    live.UnitResult(ResultOf("COM1", "programmed", 20));
    live.UnitResult(ResultOf("COM\"2", "up to date", 1));
    const std::string text = LiveMetricsText(live.Snapshot(), "2.1", "261215a");
    const auto samples = Samples(text);
    EXPECT_EQ(samples.at(R"(tarnwick_station_units_total{port="COM1",outcome="programmed"})"), 2);
    // Outcomes that have not occurred are written as 0 instead of being left out, so a series
    // exists before its first count. The same holds for COM9, which has handled no unit.
    EXPECT_EQ(samples.at(R"(tarnwick_station_units_total{port="COM1",outcome="failed"})"), 0);
    // The quote in the port's name must be escaped, or it would end the label's value early. The
    // outcome's spaces become underscores.
    EXPECT_EQ(samples.at(R"(tarnwick_station_units_total{port="COM\"2",outcome="up_to_date"})"), 1);
    EXPECT_EQ(samples.at(R"(tarnwick_station_units_total{port="COM9",outcome="programmed"})"), 0);
    // A bucket includes its bound: the job of exactly 10 s counts under le="10", the one of 20 s
    // does not. The +Inf bucket holds both.
    EXPECT_EQ(
        samples.at(R"(tarnwick_station_job_duration_seconds_bucket{outcome="programmed",le="10"})"),
        1);
    EXPECT_EQ(
        samples.at(
            R"(tarnwick_station_job_duration_seconds_bucket{outcome="programmed",le="+Inf"})"),
        2);
    EXPECT_EQ(samples.at(R"(tarnwick_station_job_duration_seconds_sum{outcome="programmed"})"), 30);
    EXPECT_EQ(samples.at(R"(tarnwick_station_job_duration_seconds_count{outcome="failed"})"), 0);
    // COM1 and COM"2 are counted through their results, COM9 through being opened.
    EXPECT_EQ(samples.at("tarnwick_station_ports"), 3);
    EXPECT_EQ(samples.at("tarnwick_station_ports_busy"), 1);
    EXPECT_EQ(samples.at("tarnwick_station_start_time_seconds"), 1.8e9);
    EXPECT_EQ(samples.at(R"(tarnwick_station_build_info{version="2.1",build_mark="261215a"})"), 1);
    // Every sample belongs to a family declared once, with its type, before it.
    std::map<std::string, std::string> types;
    std::istringstream in(text);
    constexpr std::string_view kTypeLine = "# TYPE ";
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(kTypeLine)) {
            std::istringstream fields(line.substr(kTypeLine.size()));
            std::string name;
            std::string type;
            fields >> name >> type;
            EXPECT_TRUE(type == "counter" || type == "gauge" || type == "histogram") << line;
            // emplace reports false for a name that is already there, so a family declared twice
            // fails here.
            EXPECT_TRUE(types.emplace(name, type).second) << line;
        } else if (line[0] != '#') {
            // The name ends at the brace that opens the labels or, for a sample without labels, at
            // the space before its value.
            std::string name = line.substr(0, line.find_first_of("{ "));
            for (const char* suffix : {"_bucket", "_sum", "_count"}) {
                // A histogram is declared under its bare name while its samples carry a suffix.
                // The suffix is cut only when the full name is not a family itself, so a family
                // whose own name ends in _count or _sum would still be found.
                if (!types.count(name) && name.ends_with(suffix)) {
                    name.resize(name.size() - std::string(suffix).size());
                }
            }
            EXPECT_TRUE(types.count(name)) << line;
        }
    }
}

// A line break inside the data would otherwise end the field, so each line gets its own data
// prefix, and the blank line ends the message. Empty data still needs a data line, because an
// event stream client drops a message that has none.
TEST(StationLiveTextTest, AnEventOfTheStreamHasOneDataLinePerLine) {
    EXPECT_EQ(SseMessage(7, "result", R"({"a":1})"), "id: 7\nevent: result\ndata: {\"a\":1}\n\n");
    EXPECT_EQ(SseMessage(8, "run", "one\ntwo"), "id: 8\nevent: run\ndata: one\ndata: two\n\n");
    EXPECT_EQ(SseMessage(9, "empty", ""), "id: 9\nevent: empty\ndata: \n\n");
}

} // namespace
} // namespace tarnwick::cli
