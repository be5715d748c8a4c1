// LoadHex against srec_cat on the same files: a 1 MiB random image written by srec_cat as
// Intel HEX and as S-records, read by LoadHex and converted to binary by srec_cat, both
// measured in this run and reported as MB/s of input text.
#include "hexfile/hex.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using tarnwick::test::RunProgram;

constexpr std::uint32_t ImageSize = 0x100000;

struct TInput {
    const char* name;
    std::vector<std::string> srecCatFormat; // srec_cat's format options for this file
    std::vector<std::string> writeOptions;  // extra options when making it
    std::filesystem::path path;
    std::size_t textSize = 0;
};

class TInputs {
public:
    TInputs() {
        // A fixed seed makes the image, and so the text files, the same on every run.
        std::mt19937 random(1);
        std::string image(ImageSize, '\0');
        for (auto& c : image) {
            c = static_cast<char>(random());
        }
        tarnwick::test::WriteFile(folder_ / "image.bin", image);
        for (auto& input : inputs_) {
            input.path = folder_ / (std::string(input.name) + ".txt");
            // srec_cat applies a format option to the file name before it, so -binary belongs to
            // image.bin and the options appended below belong to the output file.
            std::vector<std::string> command = {"srec_cat", (folder_ / "image.bin").string(),
                                                "-binary", "-o", input.path.string()};
            command.insert(command.end(), input.srecCatFormat.begin(), input.srecCatFormat.end());
            command.insert(command.end(), input.writeOptions.begin(), input.writeOptions.end());
            const auto made = RunProgram(command);
            if (made.exitStatus != 0) {
                std::cerr << "srec_cat failed: " << made.err << "\n";
                std::exit(1);
            }
            // The rates count the bytes of text, not the 1,048,576 bytes of the image. Both
            // programs are credited with this same size, so their ratio is a ratio of times.
            input.textSize = std::filesystem::file_size(input.path);
        }
    }

    std::vector<TInput>& All() { return inputs_; }
    std::filesystem::path Scratch() const { return folder_ / "out.bin"; }

private:
    tarnwick::test::TTempFolder folder_;
    // main registers pointers to these elements, so the vector must not grow or shrink once the
    // constructor is done. It is filled before the constructor body runs, which then sets path and
    // textSize in place.
    std::vector<TInput> inputs_ = {
        {"IntelHex", {"-intel"}, {}, {}, 0},
        // S3 records, ended by S7 (srec_cat writes an end record only with a start address).
        {"SRecord", {"-motorola"}, {"-address-length=4", "-execution-start-address=0"}, {}, 0},
    };
};

void LoadHexBench(benchmark::State& state, const TInput* input) {
    // One image is made outside the loop and reused, so its allocation is not part of the measured
    // time.
    tarnwick::THexFile image(ImageSize);
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the library's loop, by its design
    for (auto _ : state) {
        if (tarnwick::LoadHex(image, input->path) != 0) {
            state.SkipWithError(std::string(image.Message()).c_str());
            // A range-based benchmark loop does not end by itself after SkipWithError, so the
            // break is needed.
            break;
        }
        benchmark::DoNotOptimize(image.Bytes.data());
    }
    // From this total the library derives the bytes_per_second counter, which TRatioReporter looks
    // up by that name.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input->textSize));
}

// Each pass starts a new srec_cat process and overwrites the same output file, so the time
// includes process start and writing the binary, neither of which LoadHexBench has.
void SrecCatBench(benchmark::State& state, const TInput* input, const std::filesystem::path& out) {
    std::vector<std::string> command = {"srec_cat", input->path.string()};
    command.insert(command.end(), input->srecCatFormat.begin(), input->srecCatFormat.end());
    command.insert(command.end(), {"-o", out.string(), "-binary"});
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the library's loop, by its design
    for (auto _ : state) {
        const auto run = RunProgram(command);
        if (run.exitStatus != 0) {
            state.SkipWithError(run.err.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input->textSize));
}

// Prints the usual table, then LoadHex's rate over srec_cat's for each file.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // The library calls this as results come in. Only plain iteration runs are kept, not
    // aggregates such as a mean or median; when a benchmark is repeated, the last repetition
    // replaces the earlier rates under the same name.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const auto found = run.counters.find("bytes_per_second");
            // Once set, the flag stays set, so one failed run among many still decides the exit
            // status.
            failed_ = failed_ || run.error_occurred;
            if (found != run.counters.end() && run.run_type == Run::RT_Iteration) {
                rates_[run.benchmark_name()] = found->second.value;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        (void)std::printf("\n%-10s %14s %14s %8s\n", "file", "LoadHex MB/s", "srec_cat MB/s",
                          "ratio");
        for (const char* name : {"IntelHex", "SRecord"}) {
            const double ours = Rate(std::string("LoadHex/") + name);
            const double theirs = Rate(std::string("srec_cat/") + name);
            // A rate of 0 means that no result was stored, for instance when a filter left out one
            // of the pair; the row is then dropped, which also avoids a division by zero. Rates of
            // 200e6 and 50e6 print as 200.0, 50.0 and 4.0x.
            if (ours > 0 && theirs > 0) {
                (void)std::printf("%-10s %14.1f %14.1f %7.1fx\n", name, ours / 1e6, theirs / 1e6,
                                  ours / theirs);
            }
        }
    }

private:
    // The library appends parts such as /real_time to a registered name, so LoadHex/IntelHex has
    // to be matched as a prefix. The first match in name order is returned.
    double Rate(const std::string& prefix) const {
        for (const auto& [name, rate] : rates_) {
            if (name.rfind(prefix, 0) == 0) {
                return rate;
            }
        }
        return 0;
    }

    std::map<std::string, double> rates_;
    bool failed_ = false;

public:
    bool Failed() const { return failed_; }
};

} // namespace

int main(int argc, char** argv) try {
    TInputs inputs;
    for (const auto& input : inputs.All()) {
        // The benchmark keeps the address of input, which stays valid because inputs lives until
        // main returns.
        benchmark::RegisterBenchmark((std::string("LoadHex/") + input.name).c_str(), LoadHexBench,
                                     &input)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        // Wall time is essential here: srec_cat works in a child process, whose CPU time would not
        // be counted for this one. LoadHex is timed the same way to keep the two comparable.
        benchmark::RegisterBenchmark((std::string("srec_cat/") + input.name).c_str(), SrecCatBench,
                                     &input, inputs.Scratch())
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so whatever is left is a mistake in the
    // call.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.Failed() ? 1 : 0;
} catch (const std::exception& error) {
    (void)std::fprintf(stderr, "hex_load_bench: %s\n", error.what());
    return 1;
}
