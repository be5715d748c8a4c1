#include "cli/station_live_text.h"

#include "front/session/unit_record.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <set>

namespace tarnwick::cli {

namespace {

using Json = nlohmann::ordered_json;

// Writes the JSON on one line. Bytes that are not valid UTF-8, which a device's text may hold, are
// replaced; the library's default would throw on them.
std::string Dump(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Seven characters and the end mark fill the array exactly, given channels of 0 to 255: 255, 128,
// 0 gives "#ff8000". No colour becomes null.
Json ColourJson(const std::optional<Rgb>& colour) {
    if (!colour) {
        return nullptr;
    }
    std::array<char, 8> text{};
    (void)std::snprintf(text.data(), text.size(), "#%02x%02x%02x", colour->R, colour->G, colour->B);
    return text.data();
}

// The keys come out in the order they are set here, as Json is the ordered kind. The record line
// is not included.
Json ResultJson(const LiveResult& result) {
    Json j;
    j["Time"] = UtcTimeText(result.Ended);
    j["Port"] = result.Port;
    j["SerialNumber"] = result.SerialNumber;
    j["File"] = result.File;
    j["Outcome"] = result.Outcome;
    j["Text"] = result.Text;
    j["Colour"] = ColourJson(result.Colour);
    j["Seconds"] = result.Seconds;
    return j;
}

Json TileJson(const LiveTile& tile, std::chrono::system_clock::time_point now) {
    Json j;
    j["Port"] = tile.Port;
    j["Device"] = tile.Device;
    if (tile.Unit) {
        std::array<char, 8> key{};
        (void)std::snprintf(key.data(), key.size(), "0x%04X", tile.Unit->HwKey & 0xFFFF);
        j["Unit"] = {{"HwKey", tile.Unit->HwKey},
                     {"Key", key.data()},
                     {"HardwareName", tile.Unit->HardwareName},
                     {"CustomerVersion", tile.Unit->CustomerVersion}};
    } else {
        j["Unit"] = nullptr;
    }
    j["Phase"] = tile.Phase;
    j["Progress"] = tile.Progress >= 0 ? Json(tile.Progress) : Json(nullptr);
    j["Busy"] = tile.Busy;
    if (tile.Busy && tile.JobStarted) {
        j["JobStarted"] = UtcTimeText(*tile.JobStarted);
        j["JobSeconds"] = std::chrono::duration<double>(now - *tile.JobStarted).count();
    } else {
        j["JobStarted"] = nullptr;
        j["JobSeconds"] = nullptr;
    }
    j["Last"] = tile.Last ? ResultJson(*tile.Last) : Json(nullptr);
    j["Message"] = tile.Message;
    j["MessageFailure"] = tile.MessageFailure;
    j["Gone"] = tile.Gone;
    return j;
}

// The outcome as a label value: "up to date" becomes "up_to_date".
std::string OutcomeLabel(std::string_view outcome) {
    std::string label(outcome);
    for (char& c : label) {
        c = c == ' ' ? '_' : c;
    }
    return label;
}

// The metrics format needs a backslash, a quote and a line break escaped inside a label value; a
// raw one would break the line for the scraper.
std::string LabelValue(std::string_view value) {
    std::string escaped;
    for (const char c : value) {
        if (c == '\\' || c == '"') {
            escaped += '\\';
            escaped += c;
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// 17 significant digits are enough to read back the same double. Whole bounds stay short: 5 gives
// "5".
std::string Number(double value) {
    std::array<char, 32> text{};
    (void)std::snprintf(text.data(), text.size(), "%.17g", value);
    return text.data();
}

// These two lines must come before the family's samples. The help text is written as it is, so it
// must hold no line break or backslash.
void Family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

} // namespace

const char* LiveRunName(LiveRun run) {
    switch (run) {
    case LiveRun::Running:
        return "running";
    case LiveRun::Stopping:
        return "stopping";
    case LiveRun::Ended:
        return "ended";
    }
    return "running";
}

std::string LiveStateJson(const LiveSnapshot& snapshot) {
    Json j;
    j["Run"] = LiveRunName(snapshot.Run);
    j["Started"] = UtcTimeText(snapshot.Started);
    j["Now"] = UtcTimeText(snapshot.Now);
    j["Ports"] = Json::array();
    for (const LiveTile& tile : snapshot.Tiles) {
        j["Ports"].push_back(TileJson(tile, snapshot.Now));
    }
    const auto& t = snapshot.Totals;
    // The indexes follow kLiveOutcomes. With 8 programmed, 1 up to date and 1 failed, all is 10
    // and the yield 90; with no units yet the yield is null, which avoids dividing by zero.
    const std::uint64_t all = t[0] + t[1] + t[2] + t[3] + t[4];
    j["Totals"] = {{"Programmed", t[0]}, {"UpToDate", t[1]}, {"Refused", t[2]},
                   {"Failed", t[3]},     {"Stopped", t[4]},  {"Units", all}};
    // Yield: the units that left with the right firmware, of all handled.
    j["Totals"]["YieldPercent"] =
        all > 0 ? Json(100.0 * static_cast<double>(t[0] + t[1]) / static_cast<double>(all))
                : Json(nullptr);
    j["Results"] = Json::array();
    for (const LiveResult& result : snapshot.Results) {
        j["Results"].push_back(ResultJson(result));
    }
    return Dump(j);
}

std::string LiveTileJson(const LiveTile& tile, std::chrono::system_clock::time_point now) {
    return Dump(TileJson(tile, now));
}

std::string LiveMetricsText(const LiveSnapshot& snapshot, std::string_view version,
                            std::string_view buildMark) {
    std::string out;
    Family(out, "tarnwick_station_units_total", "counter",
           "Units whose turn on a port ended, by port and outcome.");
    // Joins the ports that have results with those that have a tile. A port that went keeps its
    // counters, and a new one starts with zeros instead of appearing at its first result.
    std::set<std::string> ports;
    for (const auto& [port, counts] : snapshot.ByPort) {
        ports.insert(port);
    }
    for (const LiveTile& tile : snapshot.Tiles) {
        ports.insert(tile.Port);
    }
    for (const std::string& port : ports) {
        const auto found = snapshot.ByPort.find(port);
        for (std::size_t i = 0; i < kLiveOutcomes.size(); ++i) {
            const std::uint64_t count = found != snapshot.ByPort.end() ? found->second.at(i) : 0;
            out += "tarnwick_station_units_total{port=\"" + LabelValue(port) + "\",outcome=\"" +
                   OutcomeLabel(kLiveOutcomes.at(i)) + "\"} " + std::to_string(count) + "\n";
        }
    }

    Family(out, "tarnwick_station_job_duration_seconds", "histogram",
           "Time of a unit's turn, from its identification to its record, by outcome.");
    // The buckets are already cumulative, so they are written without adding up. The "+Inf" bucket
    // must equal the count, which also holds the jobs longer than the last bound.
    for (std::size_t i = 0; i < kLiveOutcomes.size(); ++i) {
        const LiveHistogram& histogram = snapshot.Durations.at(i);
        const std::string outcome = "outcome=\"" + OutcomeLabel(kLiveOutcomes.at(i)) + "\"";
        for (std::size_t b = 0; b < kLiveDurationBuckets.size(); ++b) {
            out += "tarnwick_station_job_duration_seconds_bucket{" + outcome + ",le=\"" +
                   Number(kLiveDurationBuckets.at(b)) + "\"} " +
                   std::to_string(histogram.Buckets.at(b)) + "\n";
        }
        out += "tarnwick_station_job_duration_seconds_bucket{" + outcome + ",le=\"+Inf\"} " +
               std::to_string(histogram.Count) + "\n";
        out += "tarnwick_station_job_duration_seconds_sum{" + outcome + "} " +
               Number(histogram.Sum) + "\n";
        out += "tarnwick_station_job_duration_seconds_count{" + outcome + "} " +
               std::to_string(histogram.Count) + "\n";
    }

    std::size_t busy = 0;
    for (const LiveTile& tile : snapshot.Tiles) {
        busy += tile.Busy ? 1 : 0;
    }
    Family(out, "tarnwick_station_ports", "gauge", "Ports the station serves now.");
    out += "tarnwick_station_ports " + std::to_string(snapshot.Tiles.size()) + "\n";
    Family(out, "tarnwick_station_ports_busy", "gauge", "Ports with a unit's turn under way.");
    out += "tarnwick_station_ports_busy " + std::to_string(busy) + "\n";
    Family(out, "tarnwick_station_start_time_seconds", "gauge",
           "When the station started, in seconds since the Unix epoch.");
    out += "tarnwick_station_start_time_seconds " +
           Number(std::chrono::duration<double>(snapshot.Started.time_since_epoch()).count()) +
           "\n";
    Family(out, "tarnwick_station_build_info", "gauge",
           "The program's version and build mark; always 1.");
    // The information is in the labels; the value is a constant 1.
    out += "tarnwick_station_build_info{version=\"" + LabelValue(version) + "\",build_mark=\"" +
           LabelValue(buildMark) + "\"} 1\n";
    return out;
}

std::string SseMessage(std::uint64_t id, std::string_view event, std::string_view data) {
    std::string out = "id: " + std::to_string(id) + "\nevent: ";
    out.append(event).append("\n");
    std::size_t start = 0;
    for (;;) {
        // Each line of data needs its own "data: " prefix: "a\nb" gives two such lines, and empty
        // data gives one empty line. On the last line end is npos, and substr cuts the oversized
        // length to what is left.
        const std::size_t end = data.find('\n', start);
        out.append("data: ").append(data.substr(start, end - start)).append("\n");
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    // The blank line ends the event; without it the client would go on collecting fields and not
    // deliver it.
    out += "\n";
    return out;
}

} // namespace tarnwick::cli
