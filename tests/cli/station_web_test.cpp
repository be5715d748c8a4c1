// tarnwick-cli station --listen against simulated units on pseudo-terminals: the state, the
// event stream and the metrics, read by real HTTP clients, and clients that misbehave.
#include "tests/cli/station_fixture.h"
#include "tests/support/notify_socket.h"
#include "tests/support/station_web_client.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace tarnwick::cli_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The command whose second occurrence makes the unit on COM63 disappear in the first test.
constexpr std::uint8_t kCmdWritePage = 0x68;
// Position in the bytes of FirmwareInfo() that the flood test reads after programming; it must
// then hold kStableBootFlag.
constexpr std::size_t kBootFlagIndex = 47;
constexpr std::uint8_t kStableBootFlag = 0xA5;

// Each test adds its units first, then starts one station, whose process id is kept in pid_ for
// StopStation. The helpers read back what the station left: its error output, its records file and
// its metrics text.
class StationWebTest : public test::StationFixture {
protected:
    // Starts the station on the ports, listening on a free loopback port; that port, or 0.
    int StartListening(const std::vector<int>& coms, const std::vector<std::string>& more = {}) {
        // Port 0 lets the system choose, so tests cannot collide on a fixed port. The real number
        // is known only from what the station prints, hence the wait below.
        std::vector<std::string> args = {"--listen", "127.0.0.1:0"};
        for (int com : coms) {
            args.insert(args.end(), {"--port", "COM" + std::to_string(com)});
        }
        args.insert(args.end(), more.begin(), more.end());
        pid_ = Start(args);
        int port = 0;
        // A failed start skips the wait. Otherwise each poll stores what it found in port, and 0
        // means that nothing has been printed yet.
        if (pid_ <= 0 || !test::WaitFor(
                             [&] {
                                 port = test::ListenPortIn(StartedErr());
                                 return port != 0;
                             },
                             30'000)) {
            return 0;
        }
        return port;
    }
    // Call this only after a start that gave a positive pid_: kill with the initial -1 would
    // signal every process the user may signal. Returns the exit status, which the tests expect to
    // be 130.
    int StopStation() {
        ::kill(pid_, SIGTERM);
        return test::WaitForProgram(pid_);
    }
    // The lines stay unparsed, without their line ends and in file order, so they can be compared
    // byte for byte with the data of the result events.
    std::vector<std::string> RecordLines() const {
        std::istringstream in(
            test::ReadFile(folder_.Path() / "state" / "tarnwick" / "records.jsonl"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // Keys are the metric name together with its labels, exactly as printed, so a lookup must
    // spell the labels in the same order. Comment lines and blank lines are skipped.
    static std::map<std::string, double> Samples(const std::string& text) {
        std::map<std::string, double> samples;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line[0] != '#') {
                // The last space is the one before the value, even if a label value contains
                // spaces. "tarnwick_station_ports 3" gives the key "tarnwick_station_ports" and
                // 3.0. A timestamp after the value would be taken for the value.
                const std::size_t space = line.rfind(' ');
                samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
            }
        }
        return samples;
    }

    pid_t pid_ = -1;
};

TEST_F(StationWebTest, StateEventsAndMetricsFollowAProgrammingARefusalAndAFailure) {
    auto slow = test::LockedDci2Unit();
    slow.pageProgramTime = 5ms; // an upload long enough for its progress to be told
    AddUnit(61, slow, false);
    auto otherCustomer = test::LockedDci2Unit();
    otherCustomer.identity.customerVersion = 3; // no file fits: refused
    AddUnit(62, otherCustomer, false);
    SimulatedUnit& vanishing = AddUnit(63, test::LockedDci2Unit(), false);
    SimulatedUnit::Fault vanish;
    vanish.kind = SimulatedUnit::FaultKind::Disappear;
    vanish.code = kCmdWritePage;
    vanish.occurrence = 2;
    vanishing.InjectFault(vanish);

    const int port = StartListening({61, 62, 63});
    ASSERT_GT(port, 0) << StartedErr();
    test::EventStreamReader stream(port);
    ASSERT_TRUE(stream.WaitFor("state", 30s));
    for (int com : {61, 62, 63}) {
        units_[com]->PowerOn();
    }
    // Each port's own result, in the records and on the stream: a count of three alone could
    // be reached by one port twice while another's upload still runs.
    const std::set<std::string> everyPort = {"COM61", "COM62", "COM63"};
    ASSERT_TRUE(test::WaitFor(
        [&] {
            std::set<std::string> recorded;
            for (const auto& [name, record] : LastRecordByPort()) {
                recorded.insert(name);
            }
            return recorded == everyPort;
        },
        120'000))
        << StartedErr();
    ASSERT_TRUE(test::WaitFor(
        [&] {
            std::set<std::string> told;
            for (const auto& event : stream.Events()) {
                if (event.Name == "result") {
                    told.insert(json::parse(event.Data).at("Port").get<std::string>());
                }
            }
            return told == everyPort;
        },
        30'000));

    httplib::Client client("127.0.0.1", port);
    const auto state = client.Get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_EQ(state->get_header_value("Content-Type"), "application/json");
    const json j = json::parse(state->body);
    EXPECT_EQ(j.at("Run"), "running");
    EXPECT_EQ(j.at("Totals").at("Programmed"), 1);
    EXPECT_EQ(j.at("Totals").at("Refused"), 1);
    EXPECT_EQ(j.at("Totals").at("Failed"), 1);
    ASSERT_EQ(j.at("Ports").size(), 3U);
    ASSERT_EQ(j.at("Results").size(), 3U);
    std::map<std::string, json> tiles;
    for (const json& tile : j.at("Ports")) {
        tiles[tile.at("Port").get<std::string>()] = tile;
    }
    const auto records = LastRecordByPort();
    EXPECT_EQ(tiles.at("COM61").at("Last").at("Outcome"), "programmed");
    EXPECT_EQ(tiles.at("COM61").at("Last").at("Text"), "HEX succesfully uploaded");
    EXPECT_EQ(tiles.at("COM61").at("Last").at("Colour"), "#00ff00");
    EXPECT_EQ(tiles.at("COM61").at("Last").at("SerialNumber"),
              records.at("COM61").at("After").at("SerialNumber"));
    EXPECT_EQ(tiles.at("COM61").at("Last").at("File"), records.at("COM61").at("File"));
    EXPECT_EQ(tiles.at("COM61").at("Unit").at("Key"), "0x1010");
    EXPECT_EQ(tiles.at("COM62").at("Last").at("Outcome"), "refused");
    EXPECT_EQ(tiles.at("COM62").at("Last").at("Text"), "...not found HEX in specified dir..");
    EXPECT_EQ(tiles.at("COM63").at("Last").at("Outcome"), "failed");
    EXPECT_EQ(tiles.at("COM63").at("Last").at("Colour"), "#ff0000");
    EXPECT_EQ(tiles.at("COM63").at("Last").at("Text"), records.at("COM63").at("ErrorText"));

    const auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    const auto samples = Samples(metrics->body);
    for (const auto& [com, outcome] : std::vector<std::pair<std::string, std::string>>{
             {"COM61", "programmed"}, {"COM62", "refused"}, {"COM63", "failed"}}) {
        for (const char* other : {"programmed", "up_to_date", "refused", "failed", "stopped"}) {
            EXPECT_EQ(samples.at("tarnwick_station_units_total{port=\"" + com + "\",outcome=\"" +
                                 other + "\"}"),
                      other == outcome ? 1 : 0)
                << com << " " << other;
        }
    }
    EXPECT_EQ(samples.at(R"(tarnwick_station_job_duration_seconds_count{outcome="programmed"})"),
              1);
    EXPECT_EQ(samples.at("tarnwick_station_ports"), 3);
    // promtool, the Prometheus project's own check of the format.
    const std::filesystem::path file = folder_.Path() / "metrics.txt";
    test::WriteFile(file, metrics->body);
    const auto check =
        test::RunProgram({"sh", "-c", "promtool check metrics < '" + file.string() + "'"});
    EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;

    EXPECT_EQ(StopStation(), 130) << StartedErr();
    ASSERT_TRUE(stream.WaitForEnd(30s));
    const auto events = stream.Events();
    // Each result as exactly the line the records file got.
    std::multiset<std::string> told;
    std::set<int> progress;
    std::vector<std::string> runs;
    for (const auto& event : events) {
        if (event.Name == "result") {
            told.insert(event.Data);
        } else if (event.Name == "port") {
            const json tile = json::parse(event.Data);
            if (tile.at("Port") == "COM61" && tile.at("Progress").is_number()) {
                progress.insert(tile.at("Progress").get<int>());
            }
        } else if (event.Name == "run") {
            runs.push_back(json::parse(event.Data).at("Run"));
        }
    }
    const std::vector<std::string> lines = RecordLines();
    EXPECT_EQ(told, std::multiset<std::string>(lines.begin(), lines.end()));
    // The upload's progress was told on its way, not only at its end.
    EXPECT_GE(progress.size(), 3U);
    EXPECT_EQ(runs, (std::vector<std::string>{"stopping", "ended"}));
}

TEST_F(StationWebTest, ClientsThatHangCrowdOrAskWrongChangeNothingForTheUnits) {
    for (int com : {71, 72}) {
        AddUnit(com, test::LockedDci2Unit(), false);
    }
    const int port = StartListening({71, 72});
    ASSERT_GT(port, 0) << StartedErr();

    // One client asks for the stream and never reads it.
    test::RawConnection stuck(port);
    // This connection stays open until the test returns, so the station has to program, serve and
    // stop with an unread stream on its hands.
    ASSERT_TRUE(stuck.Connected());
    ASSERT_TRUE(stuck.Send("GET /api/events HTTP/1.1\r\nHost: station\r\n\r\n"));
    // Fifty read it.
    std::vector<std::unique_ptr<test::EventStreamReader>> readers;
    readers.reserve(50);
    for (int i = 0; i < 50; ++i) {
        readers.push_back(std::make_unique<test::EventStreamReader>(port));
    }
    // All fifty must be connected before the flood and the power-on, because each is later
    // expected to have seen both results.
    for (auto& reader : readers) {
        ASSERT_TRUE(reader->WaitFor("state", 30s));
    }
    // A flood of requests it must refuse, all the time the units are programmed.
    // What is too large is refused as soon as the server sees it, maybe while the client is
    // still sending: the answer may then be lost to the connection's reset.
    struct BadRequest {
        std::string Request;
        int Status;
        // If true, status 0, meaning that no answer could be read, is accepted beside the expected
        // one.
        bool MayClose;
    };
    // 65536 letters. The parentheses matter: braces would make a two-character string from the two
    // values.
    const std::string big(std::size_t{64} * 1024, 'a');
    // An unknown path gives 404 whatever the method, as with PUT /nothing, while a known path with
    // a wrong method gives 405. The last request announces 100000000 bytes but sends none, so it
    // must be refused on its headers alone.
    const std::vector<BadRequest> bad = {
        {"GET /nothing HTTP/1.1\r\nHost: s\r\n\r\n", 404, false},
        {"POST /api/state HTTP/1.1\r\nHost: s\r\nContent-Length: 2\r\n\r\n{}", 405, false},
        {"DELETE /metrics HTTP/1.1\r\nHost: s\r\n\r\n", 405, false},
        {"PUT /nothing HTTP/1.1\r\nHost: s\r\nContent-Length: 0\r\n\r\n", 404, false},
        {"BREW / HTTP/1.1\r\nHost: s\r\n\r\n", 400, false},
        {"nonsense\r\n\r\n", 400, false},
        {"GET / HTTP/1.1\r\nHost: s\r\nX-Long: " + big + "\r\n\r\n", 400, true},
        {"GET /" + big + " HTTP/1.1\r\nHost: s\r\n\r\n", 414, true},
        {"POST /api/state HTTP/1.1\r\nHost: s\r\nContent-Length: 100000000\r\n\r\n", 413, false},
    };
    std::atomic<bool> flooding{true};
    // Written by the flood thread alone and read here only after join(), so it needs no lock. Each
    // set keeps every different status that one request received.
    std::map<std::size_t, std::set<int>> statuses;
    std::thread flood([&] {
        while (flooding.load()) {
            for (std::size_t i = 0; i < bad.size(); ++i) {
                statuses[i].insert(test::RawStatus(port, bad[i].Request));
            }
        }
    });
    for (int com : {71, 72}) {
        units_[com]->PowerOn();
    }
    // Kept in a variable instead of asserted at once: ASSERT_TRUE would return with the thread
    // still joinable, and its destructor would then terminate the whole program.
    const bool recorded = WaitForRecords(2, 120s);
    flooding.store(false);
    flood.join();
    ASSERT_TRUE(recorded) << StartedErr();

    const auto records = LastRecordByPort();
    for (int com : {71, 72}) {
        EXPECT_EQ(records.at("COM" + std::to_string(com)).at("ResultCode"), 0) << com;
        // This looks into the simulated unit itself, so the check does not rest on what the
        // station recorded.
        EXPECT_EQ(units_[com]->FirmwareInfo()[kBootFlagIndex], kStableBootFlag) << com;
    }
    for (const auto& [i, seen] : statuses) {
        for (const int status : seen) {
            // For the 64 KiB header, 0 and 400 both pass; for "nonsense" a 0 is a failure.
            if (status != 0 || !bad[i].MayClose) {
                EXPECT_EQ(status, bad[i].Status) << bad[i].Request.substr(0, 40);
            }
        }
    }
    // Still serving after all that.
    httplib::Client client("127.0.0.1", port);
    const auto state = client.Get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(json::parse(state->body).at("Totals").at("Programmed"), 2);

    EXPECT_EQ(StopStation(), 130) << StartedErr();
    // Exactly two per reader: neither the stuck client nor the flood may cost a reader a result or
    // give it one twice.
    for (auto& reader : readers) {
        EXPECT_TRUE(reader->WaitForEnd(30s));
        const auto events = reader->Events();
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const auto& e) { return e.Name == "result"; }),
                  2);
    }
}

TEST_F(StationWebTest, ListenComesFromTheSettingsFileAndABadAddressIsRefused) {
    // Status 2 is for text that is no valid address: 65536 is one above the highest port, and
    // ":8080" has a colon but no address. Status 1 is for a well-formed address that cannot be
    // bound, here one from a range reserved for documentation.
    const struct {
        const char* listen;
        int status;
        const char* complaint;
    } bad[] = {
        {"http", 2, "--listen: give [ADDR:]PORT"},
        {"127.0.0.1:65536", 2, "--listen: give [ADDR:]PORT"},
        {":8080", 2, "--listen: give [ADDR:]PORT"},
        {"192.0.2.1:8080", 1, "--listen: cannot listen on 192.0.2.1:8080"},
    };
    for (const auto& c : bad) {
        const auto run = test::RunProgram(Command({"--port", "COM91", "--listen", c.listen}));
        EXPECT_EQ(run.exitStatus, c.status) << c.listen << run.err;
        EXPECT_NE(run.err.find(c.complaint), std::string::npos) << c.listen << run.err;
    }

    std::filesystem::create_directories(folder_.Path() / "config");
    test::WriteFile(folder_.Path() / "config" / "Tarnwick_v2.1.ini",
                    "[BOOTLOADER]\nComPort=1\n[STATION]\nListen=127.0.0.1:0\n");
    AddUnit(91, test::LockedDci2Unit(), false);
    // No --listen is given, so the printed page address can only come from the settings file. The
    // unit is never powered, as only that line matters.
    pid_ = Start({"--port", "COM91"});
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(test::WaitFor(
        [&] {
            return StartedErr().find("the station's page: http://127.0.0.1:") != std::string::npos;
        },
        30'000))
        << StartedErr();
    EXPECT_EQ(StopStation(), 130) << StartedErr();
}

// Under a service manager with a watchdog of 1 s: ready once the page listens, and pings for
// as long as the page and the port go on, the page's loop with a heartbeat of its own.
TEST_F(StationWebTest, UnderAServiceManagerThePageIsWatchedWithThePorts) {
    test::NotifySocket notify(folder_.Path() / "notify");
    ASSERT_TRUE(notify.Bound()) << notify.Path();
    AddUnit(95, test::LockedDci2Unit(), false);
    {
        const test::ScopedEnvironment socket("NOTIFY_SOCKET", notify.Path().string());
        const test::ScopedEnvironment watchdog("WATCHDOG_USEC", "1000000");
        pid_ = Start({"--port", "COM95", "--listen", "127.0.0.1:0"});
    }
    ASSERT_GT(pid_, 0);
    ASSERT_GE(notify.WaitFor([](const std::string& text) { return text.starts_with("READY=1\n"); }),
              0)
        << StartedErr();
    EXPECT_NE(StartedErr().find("tarnwick-cli: the station's page: http://127.0.0.1:"),
              std::string::npos)
        << StartedErr();
    // Eight pings take four intervals; a page whose loop told nothing would stop them after one.
    EXPECT_TRUE(test::WaitFor(
        [&] {
            const std::vector<std::string> received = notify.Received();
            return test::Pings(received, 0, received.size()) >= 8;
        },
        test::kNotifyWaitMs))
        << StartedErr();
    EXPECT_EQ(StopStation(), 130) << StartedErr();
}

// A port nobody listens on now, for a server the test starts.
int FreePort() {
    // Binding to port 0 makes the system pick one, and getsockname reads it back into the same
    // address. The result is 0 if either call fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    ::close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

TEST_F(StationWebTest, ARealPrometheusScrapesTheProgrammedCount) {
    AddUnit(81, test::LockedDci2Unit(), false);
    const int port = StartListening({81});
    ASSERT_GT(port, 0) << StartedErr();
    units_[81]->PowerOn();
    // The job is finished before Prometheus starts, so even its first scrape finds the count at 1.
    ASSERT_TRUE(WaitForRecords(1, 60s)) << StartedErr();

    const std::filesystem::path config = folder_.Path() / "prometheus.yml";
    // Scraping every second instead of at the default of one minute keeps the wait below well
    // inside its 90 seconds.
    test::WriteFile(config, "global:\n  scrape_interval: 1s\n"
                            "scrape_configs:\n  - job_name: tarnwick-station\n"
                            "    static_configs:\n      - targets: ['127.0.0.1:" +
                                std::to_string(port) + "']\n");
    const int prometheusPort = FreePort();
    const pid_t prometheus = Started(
        test::StartProgram({"prometheus", "--config.file=" + config.string(),
                            "--storage.tsdb.path=" + (folder_.Path() / "tsdb").string(),
                            "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort)},
                           (folder_.Path() / "prometheus.out").string(),
                           (folder_.Path() / "prometheus.err").string()));
    ASSERT_GT(prometheus, 0);
    httplib::Client client("127.0.0.1", prometheusPort);
    client.set_connection_timeout(5s);
    client.set_read_timeout(5s);
    json answer;
    const bool scraped = test::WaitFor(
        [&] {
            // sum() folds the series of all ports into one, so the answer has a single element
            // whatever its port label was.
            const httplib::Params query = {
                {"query", R"(sum(tarnwick_station_units_total{outcome="programmed"}))"}};
            const auto response = client.Get("/api/v1/query", query, httplib::Headers{});
            // Prometheus needs time to start, so a refused connection or an error status only
            // means another try.
            if (!response || response->status != 200) {
                return false;
            }
            answer = json::parse(response->body);
            // Before the first scrape the query succeeds with an empty result, which is not yet an
            // answer.
            return !answer.at("data").at("result").empty();
        },
        90'000);
    ::kill(prometheus, SIGTERM);
    (void)test::WaitForProgram(prometheus);
    // Read after Prometheus has exited, so the log is complete; stopping it before the assertions
    // also keeps a failed one from leaving it running.
    const std::string log = test::ReadFile(folder_.Path() / "prometheus.err");
    // Shows only the end of a long log: with 5000 characters, those from 2000 on.
    ASSERT_TRUE(scraped) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0) << answer.dump();
    // Each value is a pair of timestamp and number, and Prometheus sends the number as a string,
    // hence "1" in quotes.
    EXPECT_EQ(answer.at("data").at("result")[0].at("value")[1], "1") << answer.dump();
    EXPECT_EQ(StopStation(), 130) << StartedErr();
}

} // namespace
} // namespace tarnwick::cli_test
