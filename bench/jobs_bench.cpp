// Upload (with checksum verify) and download of a full ATmega128 image against the simulated
// unit, paced at the line rate with a realistic page programming time, at 115200, 500000 and
// 1000000 baud side by side (speed codes 1, 3 and 4; or the rates given as arguments). Prints
// the measured time of each job against the model time: bytes on the line x 10 / baud plus
// the unit's programming time.

#include "front/firmware/firmware_read.h"
#include "front/session/download_file.h"
#include "front/session/reference_images.h"
#include "hexfile/hex.h"
#include "hexfile/hex_file.h"
#include "link/czutchan.h"
#include "link/frame_trace.h"
#include "link/link_test_access.h"
#include "link/speed_setting.h"
#include "unitsim/simulated_unit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tarnwick::CZUTchan;
using tarnwick::LinkTestAccess;
using tarnwick::unitsim::SimulatedUnit;
using tarnwick::unitsim::UnitIdentity;
using Clock = std::chrono::steady_clock;

constexpr auto PageProgramTime = 4500us; // ATmega128 page erase and write

struct Measure {
    double seconds = 0;
    // Time the link took between the end of an answer and its next command frame.
    double linkSeconds = 0;
    int exchanges = 0;
    // Per exchange: from the command frame written to its answer read, less that
    // exchange's model time (its bytes on the line and any page programming). This is the
    // reaction time of the pseudo-terminal and the simulated unit; its median shows what
    // they cost on every exchange, its sum what a busy machine adds on top.
    std::vector<double> reactionUs;
    std::string error; // ErrorText and ErrorDetail of a failed job
    double modelSeconds = 0;
    std::uint64_t lineBytes = 0;
    int programmedPages = 0;
    int result = -1;
    // The download's check of each page against the unit's page checksums: the address
    // command and the 0x1B that follow each block read, from the end of the answer before
    // them to the end of their own answers, and their bytes on the line.
    double checkSeconds = 0;
    std::uint64_t checkBytes = 0;
};

int CountProgramming(const SimulatedUnit& unit) {
    int n = 0;
    for (const auto& e : unit.CommandLog()) {
        if (e.code == 0x68 || e.code == 0x60 || e.code == 0x24) {
            ++n;
        }
    }
    return n;
}

int WaitForJob(CZUTchan& link) {
    // Wakes at the job's end: the figure holds no look interval.
    while (!link.WaitForJobEnd(std::chrono::seconds(60))) {
    }
    return link.State().JobResultNumber();
}

// When the link saw each frame end: a command sent (true) or an answer received (false),
// with its length and first byte.
struct LineEvent {
    Clock::time_point Time;
    bool Sent;
    std::size_t Bytes;
    std::uint8_t First;
};

bool Programs(std::uint8_t code) {
    return code == 0x68 || code == 0x60 || code == 0x24;
}

Measure Run(CZUTchan& link, SimulatedUnit& unit, double baud,
            const std::function<tarnwick::PostResult()>& request) {
    std::vector<LineEvent> events;
    events.reserve(1 << 16);
    link.SetFrameTrace([&events](const tarnwick::FrameTraceEvent& e) {
        events.push_back({e.Time, e.Dir == tarnwick::FrameTraceEvent::Direction::ToUnit,
                          e.Bytes.size(), e.Bytes.empty() ? std::uint8_t{0} : e.Bytes[0]});
    });
    unit.ClearCommandLog();
    const std::uint64_t before = unit.BytesReceived() + unit.BytesSent();
    const auto start = Clock::now();
    Measure m;
    if (request() != tarnwick::PostResult::Posted) {
        return m;
    }
    m.result = WaitForJob(link);
    if (m.result != 0) {
        m.error = link.State().ErrorText + " / " + link.State().ErrorDetail;
    }
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    link.SetFrameTrace({});
    const double programSeconds = std::chrono::duration<double>(PageProgramTime).count();
    for (std::size_t i = 1; i < events.size(); ++i) {
        const LineEvent& before = events[i - 1];
        const LineEvent& e = events[i];
        if (e.Sent && !before.Sent) {
            m.linkSeconds += std::chrono::duration<double>(e.Time - before.Time).count();
            ++m.exchanges;
        }
        if (!e.Sent && before.Sent) {
            const double line = static_cast<double>(before.Bytes + e.Bytes) * 10.0 / baud +
                                (Programs(before.First) ? programSeconds : 0.0);
            m.reactionUs.push_back(
                (std::chrono::duration<double>(e.Time - before.Time).count() - line) * 1e6);
        }
    }
    // Exchanges of the page check: a 0x1B, and the address command just before it.
    std::vector<std::size_t> sent;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].Sent) {
            sent.push_back(i);
        }
    }
    for (std::size_t k = 0; k < sent.size(); ++k) {
        const std::size_t i = sent[k];
        const bool checksums = events[i].First == 0x1B;
        const bool addressForChecksums =
            events[i].First == 0x04 && k + 1 < sent.size() && events[sent[k + 1]].First == 0x1B;
        if ((!checksums && !addressForChecksums) || i == 0 || i + 1 >= events.size() ||
            events[i + 1].Sent) {
            continue;
        }
        m.checkSeconds +=
            std::chrono::duration<double>(events[i + 1].Time - events[i - 1].Time).count();
        m.checkBytes += events[i].Bytes + events[i + 1].Bytes;
    }
    m.lineBytes = unit.BytesReceived() + unit.BytesSent() - before;
    m.programmedPages = CountProgramming(unit);
    m.modelSeconds = static_cast<double>(m.lineBytes) * 10.0 / baud +
                     m.programmedPages * std::chrono::duration<double>(PageProgramTime).count();
    return m;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void Report(const char* name, const Measure& m) {
    const double model = m.modelSeconds > 0 ? m.modelSeconds : 1.0;
    (void)std::printf(
        "%-10s result %d  measured %.3f s  model %.3f s  ratio %.4f  (%llu line bytes, "
        "%d pages programmed)\n",
        name, m.result, m.seconds, m.modelSeconds, m.seconds / model,
        static_cast<unsigned long long>(m.lineBytes), m.programmedPages);
    if (!m.error.empty()) {
        (void)std::printf("%-10s failed: %s\n", "", m.error.c_str());
    }
    (void)std::printf("%-10s link turnaround %.3f s over %d exchanges (%.1f us each, %.2f%% of the "
                      "model)\n",
                      "", m.linkSeconds, m.exchanges,
                      m.exchanges > 0 ? m.linkSeconds / m.exchanges * 1e6 : 0.0,
                      m.linkSeconds / model * 100.0);
    if (m.checkBytes > 0) {
        (void)std::printf(
            "%-10s page checksum exchanges (0x04 + 0x1B) %.3f s of %.3f s (%.2f%%), %llu "
            "of %llu line bytes "
            "(%.2f%%)\n",
            "", m.checkSeconds, m.seconds, m.checkSeconds / m.seconds * 100.0,
            static_cast<unsigned long long>(m.checkBytes),
            static_cast<unsigned long long>(m.lineBytes),
            static_cast<double>(m.checkBytes) / static_cast<double>(m.lineBytes) * 100.0);
    }
    double reactionSum = 0;
    for (const double us : m.reactionUs) {
        reactionSum += us;
    }
    (void)std::printf("%-10s unit and pseudo-terminal reaction per exchange: median %.1f us, 90%% "
                      "%.1f us, 99%% %.1f us; in all %.3f s (%.2f%% of the model)\n",
                      "", Percentile(m.reactionUs, 0.5), Percentile(m.reactionUs, 0.9),
                      Percentile(m.reactionUs, 0.99), reactionSum / 1e6,
                      reactionSum / 1e6 / model * 100.0);
}

struct RateResult {
    int baud = 0;
    Measure upload;
    Measure download;
};

} // namespace

int main(int argc, char** argv) {
    std::vector<int> rates;
    for (int i = 1; i < argc; ++i) {
        const int baud = std::atoi(argv[i]);
        if (!tarnwick::SpeedCodeOfBaud(baud)) {
            (void)std::fprintf(stderr, "jobs_bench: %s is not a rate of the table (%s)\n", argv[i],
                               tarnwick::SpeedRatesText().c_str());
            return 2;
        }
        rates.push_back(baud);
    }
    if (rates.empty()) {
        rates = {115200, 500000, 1000000};
    }
    SimulatedUnit::Options options;
    options.identity = UnitIdentity::Atmega128(); // high-speed bootloader
    options.pace = true;
    options.checkLineRate = true;
    options.pageProgramTime = PageProgramTime;
    options.announceInterval = 20ms;
    SimulatedUnit unit(options);
    if (const std::string error = unit.Start(); !error.empty()) {
        (void)std::fprintf(stderr, "simulated unit: %s\n", error.c_str());
        return 1;
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tarnwick-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    // A full application image: every page holds data.
    tarnwick::THexFile image(unit.ApplicationSize());
    for (std::uint32_t i = 0; i < image.Length; ++i) {
        image.Bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 256) % 255);
    }
    const std::filesystem::path firmware = dir / "190415A_bench.hex";
    if (tarnwick::StoreHex(image, firmware) != 0) {
        (void)std::fprintf(stderr, "cannot write %s\n", firmware.c_str());
        return 1;
    }

    CZUTchan link;
    LinkTestAccess(link).SetScrambleKey(options.scrambleKey);
    LinkTestAccess(link).Settings().ReferenceImages = tarnwick::ReferenceImagesIn(dir / "TESTBL");
    if (link.OpenPort(unit.DevicePath()) || link.StartWorker() != tarnwick::StartResult::Started) {
        (void)std::fprintf(stderr, "cannot open the link\n");
        return 1;
    }
    unit.PowerOn();
    while (!link.WaitForConnection(std::chrono::seconds(60))) {
    }
    std::vector<RateResult> results;
    bool ok = true;
    for (const int baud : rates) {
        LinkTestAccess(link).Settings().SpeedCode = *tarnwick::SpeedCodeOfBaud(baud);
        // A first head read switches unit and port to the rate.
        link.RequestReadHead();
        if (WaitForJob(link) != 0 || unit.LineRate() != baud) {
            (void)std::fprintf(stderr, "head read at %d failed: %s\n", baud,
                               link.State().ErrorText.c_str());
            ok = false;
            break;
        }
        RateResult r;
        r.baud = baud;
        r.upload = Run(link, unit, baud, [&] {
            return link.RequestUpload(
                tarnwick::ReadFirmwareFile(firmware, tarnwick::kAppModeNormal));
        });
        r.download = Run(link, unit, baud, [&] { return link.RequestDownload(); });
        if (r.download.result == 0) {
            // The front end's part of a download: the file.
            r.download.result =
                tarnwick::SaveDownload(link, link.TakeJobOutcome(), dir / "back.hex").JobResult();
        }
        const std::string up = "upload " + std::to_string(baud);
        const std::string down = "download " + std::to_string(baud);
        Report(up.c_str(), r.upload);
        Report(down.c_str(), r.download);
        ok = ok && r.upload.result == 0 && r.download.result == 0;
        results.push_back(r);
    }
    (void)std::printf("\n%-8s %-12s %-12s %-8s %-12s %-12s %-8s %s\n", "baud", "upload s",
                      "model s", "ratio", "download s", "model s", "ratio", "upload speed-up");
    for (const RateResult& r : results) {
        (void)std::printf("%-8d %-12.3f %-12.3f %-8.4f %-12.3f %-12.3f %-8.4f %.2f\n", r.baud,
                          r.upload.seconds, r.upload.modelSeconds,
                          r.upload.seconds / std::max(r.upload.modelSeconds, 1e-9),
                          r.download.seconds, r.download.modelSeconds,
                          r.download.seconds / std::max(r.download.modelSeconds, 1e-9),
                          results.front().upload.seconds / std::max(r.upload.seconds, 1e-9));
    }
    link.ClosePort();
    unit.Stop();
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
