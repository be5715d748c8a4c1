// The station's web side in-process: a live state fed as the ports' loops feed it, served on a
// loopback port and read by a real HTTP client, without starting the program.
#include "cli/station_heartbeat.h"
#include "cli/station_live.h"
#include "cli/station_live_text.h"
#include "cli/station_page.h"
#include "cli/station_web.h"
#include "tests/support/station_web_client.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::cli_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using namespace cli;

TEST(StationWebLive, ServesThePageTheStateTheEventsAndTheMetricsOfTheLiveState) {
    const auto live = std::make_shared<StationLive>(std::chrono::system_clock::now());
    HeartbeatBoard heartbeats;
    StationWeb web(live, "0.1", "270104a");
    ASSERT_EQ(web.Start({"127.0.0.1", 0}, &heartbeats), std::nullopt);
    const int port = web.BoundPort();
    ASSERT_GT(port, 0);

    httplib::Client client("127.0.0.1", port);
    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, std::string(StationPageHtml()));
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");

    test::EventStreamReader stream(port);
    ASSERT_TRUE(stream.WaitFor("state", 30s));
    live->PortOpened("COM5", "/dev/pts/9");
    live->UnitStarted("COM5", std::chrono::system_clock::now());
    LiveResult result;
    result.Port = "COM5";
    result.Ended = std::chrono::system_clock::now();
    result.Outcome = "programmed";
    result.Text = "HEX succesfully uploaded";
    result.Seconds = 3;
    result.Record = R"({"Port":"COM5","ResultCode":0})";
    live->UnitResult(result);
    ASSERT_TRUE(stream.WaitFor("result", 30s));

    const auto state = client.Get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->get_header_value("Content-Type"), "application/json");
    const json j = json::parse(state->body);
    EXPECT_EQ(j.at("Run"), "running");
    EXPECT_EQ(j.at("Totals").at("Programmed"), 1);
    ASSERT_EQ(j.at("Ports").size(), 1U);
    EXPECT_EQ(j.at("Ports")[0].at("Device"), "/dev/pts/9");
    EXPECT_EQ(j.at("Ports")[0].at("Last").at("Text"), "HEX succesfully uploaded");

    // The metrics are the live state's text as the program serves it, version and mark given.
    const auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->body, LiveMetricsText(live->Snapshot(), "0.1", "270104a"));
    EXPECT_NE(
        metrics->body.find(R"(tarnwick_station_units_total{port="COM5",outcome="programmed"} 1)"),
        std::string::npos)
        << metrics->body;
    EXPECT_NE(
        metrics->body.find(R"(tarnwick_station_build_info{version="0.1",build_mark="270104a"} 1)"),
        std::string::npos)
        << metrics->body;

    // The web side is watched while it serves; an ended run ends the stream.
    EXPECT_TRUE(test::WaitFor([&] { return heartbeats.Beaten(kWebHeartbeat); }, 30'000));
    live->SetRun(LiveRun::Ended);
    web.Stop();
    ASSERT_TRUE(stream.WaitForEnd(30s));
    bool told = false;
    for (const auto& event : stream.Events()) {
        told = told || (event.Name == "result" && event.Data == result.Record);
    }
    EXPECT_TRUE(told);
}

TEST(StationWebLive, EveryOpenStreamIsToldTheEndBeforeTheWebStops) {
    // The ports' loops keep the streams busy up to the end: a stream between two events when
    // the web stops must still tell the end, or its page shows a lost station, not a stopped one.
    const auto live = std::make_shared<StationLive>(std::chrono::system_clock::now());
    StationWeb web(live, "0.1", "270104a");
    ASSERT_EQ(web.Start({"127.0.0.1", 0}, nullptr), std::nullopt);
    constexpr int kReaders = 16;
    std::vector<std::unique_ptr<test::EventStreamReader>> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.push_back(std::make_unique<test::EventStreamReader>(web.BoundPort()));
        ASSERT_TRUE(readers.back()->WaitFor("state", 30s));
    }
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        for (int i = 0; feeding.load(); ++i) {
            live->PortPhase("COM5", i % 2 == 0 ? "writing" : "verifying", -1,
                            std::chrono::steady_clock::now());
        }
    });
    ASSERT_TRUE(readers.back()->WaitFor("port", 30s));
    live->SetRun(LiveRun::Ended);
    web.Stop();
    feeding.store(false);
    feeder.join();
    for (int i = 0; i < kReaders; ++i) {
        SCOPED_TRACE("reader " + std::to_string(i));
        ASSERT_TRUE(readers.at(i)->WaitForEnd(30s));
        std::string run;
        for (const auto& event : readers.at(i)->Events()) {
            // A reader that fell behind is told the state, with its run, instead.
            if (event.Name == "run" || event.Name == "state") {
                run = json::parse(event.Data).at("Run");
            }
        }
        EXPECT_EQ(run, "ended");
    }
}

} // namespace
} // namespace tarnwick::cli_test
