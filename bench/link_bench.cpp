// Time and system calls of the link's frame exchanges against the simulated unit.
//
//   link_bench [pages]
//
// 1. Without pacing: a 260-byte frame exchange (one full page, 0x68 with 256 data bytes,
//    and its acknowledge) and a 256-byte block read (0x19 answered by a 261-byte message):
//    wall time and the link's system calls per exchange.
// 2. With pacing at 115200 baud: a long run of page writes against the model of the line,
//    bytes x 10 / baud plus the unit's page programming time.

#include "front/session/link_settings.h"
#include "link/czutchan.h"
#include "link/link_test_access.h"
#include "unitsim/simulated_unit.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using tarnwick::CZUTchan;
using tarnwick::LinkTestAccess;
using tarnwick::unitsim::SimulatedUnit;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPage = 256;

struct Bench {
    SimulatedUnit unit;
    CZUTchan link;

    // The link takes the unit's key, as a front end gives it the settings' key.
    explicit Bench(const SimulatedUnit::Options& options) : unit(options) {
        LinkTestAccess(link).SetScrambleKey(options.scrambleKey);
    }

    bool Connect() {
        if (!unit.Start().empty() || link.OpenPort(unit.DevicePath())) {
            return false;
        }
        unit.GoIdle();
        LinkTestAccess(link).Worker().Unit().Head.MemoryTop =
            static_cast<std::int32_t>(unit.Identity().flashSize - 256);
        LinkTestAccess(link).Port().SetTimeout(tarnwick::kConnectedTimeoutMs);
        return LinkTestAccess(link).Port().Ping() == tarnwick::ExchangeResult::Answered &&
               LinkTestAccess(link).Worker().Commands().SendCmd(0x00) ==
                   tarnwick::ExchangeResult::Answered;
    }
};

// Converts to a double, so fractions survive: 4500 microseconds become 4.5.
double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

int Unpaced(int pages) {
    SimulatedUnit::Options options;
    options.identity = tarnwick::unitsim::UnitIdentity::Atmega128();
    options.scrambleKey = tarnwick::ReadScrambleKey();
    Bench bench(options);
    if (!bench.Connect()) {
        (void)std::fprintf(stderr, "link_bench: no connection to the simulated unit\n");
        return 1;
    }
    std::vector<std::uint8_t> page(kPage);
    for (std::size_t i = 0; i < page.size(); ++i) {
        page[i] = static_cast<std::uint8_t>(i * 13);
    }
    CZUTchan& link = bench.link;

    auto calls = LinkTestAccess(link).Port().Serial()->SystemCalls();
    auto start = Clock::now();
    std::int64_t prevEnd = -1;
    for (int p = 0; p < pages; ++p) {
        const auto address = static_cast<std::uint32_t>(p) * kPage;
        if (LinkTestAccess(link).Worker().Commands().WritePage(address, prevEnd, page) !=
            tarnwick::ExchangeResult::Answered) {
            (void)std::fprintf(stderr, "link_bench: page write failed: %s\n",
                               LinkTestAccess(link).Port().TraceText().c_str());
            return 1;
        }
        prevEnd = address + kPage;
    }
    const auto writeTime = Clock::now() - start;
    const auto writeCalls = LinkTestAccess(link).Port().Serial()->SystemCalls() - calls;

    if (LinkTestAccess(link).Worker().Commands().SetAddress(0, 0) !=
        tarnwick::ExchangeResult::Answered) {
        return 1;
    }
    calls = LinkTestAccess(link).Port().Serial()->SystemCalls();
    start = Clock::now();
    for (int p = 0; p < pages; ++p) {
        if (LinkTestAccess(link).Worker().Commands().SendCmdU8(0x19, 0) !=
            tarnwick::ExchangeResult::Answered) {
            (void)std::fprintf(stderr, "link_bench: block read failed: %s\n",
                               LinkTestAccess(link).Port().TraceText().c_str());
            return 1;
        }
    }
    const auto readTime = Clock::now() - start;
    const auto readCalls = LinkTestAccess(link).Port().Serial()->SystemCalls() - calls;

    (void)std::printf("unpaced, %d exchanges each (first page's address command included)\n",
                      pages);
    (void)std::printf("  page write 0x68 (260 bytes out, 1 in):  %8.3f ms  %5.2f system calls\n",
                      Ms(writeTime) / pages, static_cast<double>(writeCalls) / pages);
    (void)std::printf("  block read 0x19 (5 bytes out, 261 in):  %8.3f ms  %5.2f system calls\n",
                      Ms(readTime) / pages, static_cast<double>(readCalls) / pages);
    return 0;
}

int Paced(int pages) {
    constexpr long kBaud = 115200;
    constexpr std::chrono::microseconds kProgram{4500};
    SimulatedUnit::Options options;
    options.identity = tarnwick::unitsim::UnitIdentity::Atmega128();
    options.scrambleKey = tarnwick::ReadScrambleKey();
    options.pace = true;
    options.pageProgramTime = kProgram;
    Bench bench(options);
    if (!bench.Connect()) {
        (void)std::fprintf(stderr, "link_bench: no connection to the simulated unit\n");
        return 1;
    }
    CZUTchan& link = bench.link;
    LinkTestAccess(link).Worker().Commands().ChangeSpeed(1);
    if (bench.unit.LineRate() != kBaud) {
        (void)std::fprintf(stderr, "link_bench: the unit did not switch to %ld baud\n", kBaud);
        return 1;
    }
    std::vector<std::uint8_t> page(kPage, 0x5A);
    if (LinkTestAccess(link).Worker().Commands().SetAddress(0, 0) !=
        tarnwick::ExchangeResult::Answered) {
        return 1;
    }
    const std::uint64_t bytesBefore = bench.unit.BytesReceived() + bench.unit.BytesSent();
    auto start = Clock::now();
    for (int p = 0; p < pages; ++p) {
        const auto address = static_cast<std::uint32_t>(p) * kPage;
        if (LinkTestAccess(link).Worker().Commands().WritePage(address, address, page) !=
            tarnwick::ExchangeResult::Answered) {
            (void)std::fprintf(stderr, "link_bench: page write failed: %s\n",
                               LinkTestAccess(link).Port().TraceText().c_str());
            return 1;
        }
    }
    const double measured = Ms(Clock::now() - start);
    const std::uint64_t bytes = bench.unit.BytesReceived() + bench.unit.BytesSent() - bytesBefore;
    const double model = static_cast<double>(bytes) * 10.0 * 1000.0 / kBaud + pages * Ms(kProgram);
    (void)std::printf(
        "paced at %ld baud, %d page writes (%llu bytes on the line, %.1f ms programming "
        "each)\n",
        kBaud, pages, static_cast<unsigned long long>(bytes), Ms(kProgram));
    (void)std::printf("  measured %.1f ms, line model %.1f ms, ratio %.4f\n", measured, model,
                      measured / model);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int pages = argc > 1 ? std::atoi(argv[1]) : 200;
    // atoi returns 0 for text that is not a number, which this check turns away too. The upper
    // limit keeps the writes within the first 102,400 bytes of flash.
    if (pages < 1 || pages > 400) {
        (void)std::fprintf(stderr, "usage: link_bench [pages 1-400]\n");
        return 2;
    }
    // Each part builds its own unit and link, and those of the first are gone before the second
    // starts.
    if (Unpaced(pages) != 0) {
        return 1;
    }
    return Paced(pages);
}
