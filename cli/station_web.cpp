#include "cli/station_web.h"

#include "cli/cli_number.h"
#include "cli/station_live_text.h"
#include "cli/station_page.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <thread>

namespace tarnwick::cli {

namespace {

using namespace std::chrono_literals;

// Event streams served at once; each holds a thread of the pool for as long as it runs, so
// the pool has threads beyond them for the page, the state and the metrics.
constexpr int kMaxStreams = 64;
constexpr std::size_t kPoolThreads = kMaxStreams + 16;
// A stream that has had nothing to tell for this long says so in a comment, which also finds
// a client that went away.
constexpr auto kStreamQuiet = 1s;
constexpr auto kWriteTimeout = 5s;
// How long a stop waits for the streams to tell the end: the write timeout, and then some.
constexpr auto kStreamsEndLimit = kWriteTimeout + 2 * kStreamQuiet;
constexpr std::array<const char*, 4> kPaths = {"/", "/api/state", "/api/events", "/metrics"};

void PlainError(httplib::Response& response) {
    response.set_content(std::to_string(response.status) + "\n", "text/plain; charset=utf-8");
}

// A stream's position in the live state's events.
struct EventStream {
    std::uint64_t After = 0;
    bool Started = false;
    bool Ended = false;
};

// The library's loop wakes this often when no connection comes, which is its heartbeat.
constexpr auto kIdleInterval = 250ms;

// The library's pool, which also reports the web side's heartbeat: at every wake of the
// library's loop (a connection, or the idle interval) a pool thread is given a beat, one at a
// time. A loop stuck in the library, or a pool whose every thread hangs, stops the beats.
class BeatingPool : public httplib::ThreadPool {
public:
    BeatingPool(std::size_t threads, HeartbeatBoard& heartbeats)
        : httplib::ThreadPool(threads), Heartbeats_(heartbeats) {}

    void enqueue(std::function<void()> fn) override {
        httplib::ThreadPool::enqueue(std::move(fn));
        PostBeat();
    }
    void on_idle() override { PostBeat(); }

private:
    void PostBeat() {
        if (BeatPending_.exchange(true)) {
            return;
        }
        httplib::ThreadPool::enqueue([this] {
            Heartbeats_.Beat(kWebHeartbeat);
            BeatPending_.store(false);
        });
    }

    HeartbeatBoard& Heartbeats_;
    std::atomic<bool> BeatPending_{false};
};

LiveTile GoneTile(const std::string& port) {
    LiveTile tile;
    tile.Port = port;
    return tile;
}

} // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& problem) {
    ListenAddress address{"127.0.0.1", 0};
    std::string_view port = text;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
        address.Host = host;
        port = text.substr(colon + 1);
    }
    const std::optional<std::uint32_t> number = ParseUnsignedNumber(port);
    if (address.Host.empty() || !number || *number > 65535) {
        problem = "--listen: give [ADDR:]PORT, such as 8080 or 0.0.0.0:8080 (not \"" +
                  std::string(text) + "\")";
        return std::nullopt;
    }
    address.Port = static_cast<int>(*number);
    return address;
}

struct StationWeb::Server {
    std::shared_ptr<const StationLive> Live;
    std::string Version;
    std::string BuildMark;
    httplib::Server Http;
    std::thread Thread;
    std::atomic<bool> Stopping{false};
    std::atomic<bool> Listened{false}; // the library's loop has ended
    std::atomic<int> Streams{0};
    int Port = 0;
    std::optional<HeartbeatBoard::Watch> Watched;

    void Routes();
    void Stream(httplib::Response& response);
    std::string Next(EventStream& stream) const;
};

std::string StationWeb::Server::Next(EventStream& stream) const {
    if (!stream.Started) {
        stream.Started = true;
        const LiveSnapshot snapshot = Live->Snapshot();
        stream.After = snapshot.LastEvent;
        stream.Ended = snapshot.Run == LiveRun::Ended;
        // retry: how soon the browser comes back after the stream broke.
        return "retry: 2000\n\n" + SseMessage(stream.After, "state", LiveStateJson(snapshot));
    }
    const LiveEvents events = Live->EventsAfter(stream.After, kStreamQuiet);
    if (events.Missed) {
        const LiveSnapshot snapshot = Live->Snapshot();
        stream.After = snapshot.LastEvent;
        stream.Ended = snapshot.Run == LiveRun::Ended;
        return SseMessage(stream.After, "state", LiveStateJson(snapshot));
    }
    if (events.Events.empty()) {
        return ": quiet\n\n";
    }
    // Tiles are told as they are now, once per port however often they changed; a result
    // is told as its record, followed by the state with its totals and table.
    std::string out;
    std::set<std::string> tiles;
    bool results = false;
    std::optional<LiveRun> run;
    for (const LiveEvent& event : events.Events) {
        switch (event.Kind) {
        case LiveEventKind::Tile:
            tiles.insert(event.Port);
            break;
        case LiveEventKind::Result:
            out += SseMessage(event.Number, "result", event.Record);
            results = true;
            break;
        case LiveEventKind::Run:
            run = event.Run;
            break;
        }
    }
    const auto now = std::chrono::system_clock::now();
    for (const std::string& port : tiles) {
        if (const std::optional<LiveTile> tile = Live->Tile(port)) {
            out += SseMessage(events.Last, "port", LiveTileJson(*tile, now));
        } else {
            out += SseMessage(events.Last, "port-gone", LiveTileJson(GoneTile(port), now));
        }
    }
    if (results) {
        out += SseMessage(events.Last, "state", LiveStateJson(Live->Snapshot()));
    }
    if (run) {
        out +=
            SseMessage(events.Last, "run", std::string("{\"Run\":\"") + LiveRunName(*run) + "\"}");
        stream.Ended = *run == LiveRun::Ended;
    }
    stream.After = events.Last;
    return out;
}

void StationWeb::Server::Stream(httplib::Response& response) {
    if (Streams.fetch_add(1) >= kMaxStreams) {
        Streams.fetch_sub(1);
        response.status = 503;
        PlainError(response);
        return;
    }
    response.set_header("Cache-Control", "no-cache");
    auto stream = std::make_shared<EventStream>();
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t /*offset*/, httplib::DataSink& sink) {
            if (stream->Ended) {
                sink.done();
                return true;
            }
            const std::string text = Next(*stream);
            // A stop ends the streams once they have told what there was to tell.
            if (Stopping.load() && text.starts_with(':')) {
                sink.done();
                return true;
            }
            return sink.write(text.data(), text.size());
        },
        [this](bool /*success*/) { Streams.fetch_sub(1); });
}

void StationWeb::Server::Routes() {
    Http.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-cache");
        // Everything the page needs is in it: nothing may come from elsewhere.
        response.set_header("Content-Security-Policy",
                            "default-src 'none'; script-src 'unsafe-inline'; "
                            "style-src 'unsafe-inline'; connect-src 'self'; img-src data:");
        response.set_content(std::string(StationPageHtml()), "text/html; charset=utf-8");
    });
    Http.Get("/api/state", [this](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-cache");
        response.set_content(LiveStateJson(Live->Snapshot()), "application/json");
    });
    Http.Get("/api/events",
             [this](const httplib::Request&, httplib::Response& response) { Stream(response); });
    Http.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(LiveMetricsText(Live->Snapshot(), Version, BuildMark),
                             "text/plain; version=0.0.4; charset=utf-8");
    });
    // Nothing may be changed over HTTP: any other method is refused on the paths served.
    const auto refuse = [](const httplib::Request& request, httplib::Response& response) {
        const bool known = std::find(kPaths.begin(), kPaths.end(), request.path) != kPaths.end();
        response.status = known ? 405 : 404;
        if (known) {
            response.set_header("Allow", "GET, HEAD");
        }
        PlainError(response);
    };
    Http.Post(".*", refuse);
    Http.Put(".*", refuse);
    Http.Patch(".*", refuse);
    Http.Delete(".*", refuse);
    Http.Options(".*", refuse);
    Http.set_error_handler(
        [](const httplib::Request&, httplib::Response& response) { PlainError(response); });
}

StationWeb::StationWeb(std::shared_ptr<const StationLive> live, std::string version,
                       std::string buildMark)
    : Server_(std::make_unique<Server>()) {
    Server_->Live = std::move(live);
    Server_->Version = std::move(version);
    Server_->BuildMark = std::move(buildMark);
}

StationWeb::~StationWeb() {
    Stop();
}

std::optional<std::string> StationWeb::Start(const ListenAddress& address,
                                             HeartbeatBoard* heartbeats) {
    httplib::Server& http = Server_->Http;
    // The library takes the pool it is handed and deletes it when it stops.
    http.new_task_queue = [heartbeats]() -> httplib::TaskQueue* {
        if (heartbeats != nullptr) {
            return std::make_unique<BeatingPool>(kPoolThreads, *heartbeats).release();
        }
        return std::make_unique<httplib::ThreadPool>(kPoolThreads).release();
    };
    if (heartbeats != nullptr) {
        http.set_idle_interval(kIdleInterval);
    }
    http.set_read_timeout(5s);
    http.set_write_timeout(kWriteTimeout);
    http.set_keep_alive_timeout(2);
    http.set_keep_alive_max_count(20);
    // Every request served is a GET without a body.
    http.set_payload_max_length(4096);
    Server_->Routes();
    if (address.Port == 0) {
        Server_->Port = http.bind_to_any_port(address.Host);
    } else if (http.bind_to_port(address.Host, address.Port)) {
        Server_->Port = address.Port;
    }
    if (Server_->Port <= 0) {
        return "--listen: cannot listen on " + address.Host + ":" + std::to_string(address.Port);
    }
    if (heartbeats != nullptr) {
        Server_->Watched.emplace(*heartbeats, kWebHeartbeat);
    }
    Server_->Thread = std::thread([this, &http] {
        (void)http.listen_after_bind();
        Server_->Listened.store(true);
    });
    // A stop before the library runs its loop would not reach it: Stop() waits for it to run.
    while (!http.is_running() && !Server_->Listened.load()) {
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

int StationWeb::BoundPort() const {
    return Server_->Port;
}

void StationWeb::Stop() {
    if (!Server_->Thread.joinable()) {
        return;
    }
    Server_->Stopping.store(true);
    // Once stopped, the library calls no stream's provider again: a stream between two
    // events would end without telling the station's end. Each stream ends by itself once
    // it has told all there is (at most kStreamQuiet later), one whose client stopped
    // reading at its write timeout.
    const auto until = std::chrono::steady_clock::now() + kStreamsEndLimit;
    while (Server_->Streams.load() > 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    Server_->Http.stop();
    Server_->Thread.join();
    Server_->Watched.reset();
}

} // namespace tarnwick::cli
