// Finding the archive at the end of a 50 MB host: the search reads the host from its
// start in 262,144-byte chunks and tests one position per 256 bytes.

#include "archive/kaldo.h"
#include "archive/kaldo_signature.h"
#include "platform/unique_fd.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The length is 52,428,677, which is 133 bytes past a multiple of 256. The next position the
// search tests is 52,428,800, exactly 200 chunks in, so a signature there is found by read 201.
constexpr std::size_t kHostLength = 50 * 1024 * 1024 - 123;

struct Host {
    std::filesystem::path folder;
    std::filesystem::path path;

    Host() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kaldo_bench_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        folder = pattern;
        path = folder / "host";
        std::vector<char> bytes(kHostLength);
        // The fixed seed gives the same host bytes on each run. Bits 16 to 23 are taken because
        // the low bits of such a generator repeat after short periods.
        std::uint32_t x = 1;
        for (auto& b : bytes) {
            x = x * 1103515245U + 12345U;
            b = static_cast<char>(x >> 16);
        }
        // The stream is a temporary, closed at the end of the statement, so the whole host is on
        // disk before the archive opens it.
        std::ofstream(path, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(folder / "fw.hex", std::ios::binary).write(bytes.data(), 92'231);

        tarnwick::CKaldo archive;
        archive.Open(path, true);
        archive.ImportFile("\\", folder / "fw.hex", "180601a_fw.hex", std::nullopt, false, 92'231);
        archive.AddEmptyFile("\\", "261215a_ZUT.exe");
        if (archive.Save() != 0) {
            std::abort();
        }
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    ~Host() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

// The host is built on the first call, before any timed loop, and shared by both benchmarks; the
// library may call a benchmark function several times.
const Host& SharedHost() {
    static const Host host;
    return host;
}

void BM_FindSignatureAtEndOf50MB(benchmark::State& state) {
    const Host& host = SharedHost();
    std::size_t reads = 0;
    while (state.KeepRunning()) {
        tarnwick::UniqueFd fd(::open(host.path.c_str(), O_RDONLY | O_CLOEXEC));
        const auto search = tarnwick::FindKaldoSignature(fd.Get());
        // SkipWithError does not leave the loop: this pass runs on, and the next KeepRunning
        // returns false.
        if (!search.Found) {
            state.SkipWithError("archive not found");
        }
        reads = search.Reads;
        benchmark::DoNotOptimize(search);
    }
    state.counters["reads"] = static_cast<double>(reads);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kHostLength));
}
BENCHMARK(BM_FindSignatureAtEndOf50MB)->Unit(benchmark::kMillisecond);

void BM_OpenUpdaterOf50MB(benchmark::State& state) {
    const Host& host = SharedHost();
    const bool treeOnly = state.range(0) != 0;
    while (state.KeepRunning()) {
        // A new object for each pass keeps an earlier Open from helping a later one; its
        // construction and destruction are timed too.
        tarnwick::CKaldo archive;
        if (archive.Open(host.path, treeOnly) != 0) {
            state.SkipWithError("open failed");
        }
        benchmark::DoNotOptimize(archive.Root());
    }
}
BENCHMARK(BM_OpenUpdaterOf50MB)->Arg(0)->Arg(1)->ArgName("treeOnly")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
