#include "unit_link.h"

#include "front/session/reference_images.h"
#include "hexfile/hex.h"
#include "unitsim/unit_wire.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace tarnwick::jobs_test {

namespace {

int Run(const std::string& command) {
    return std::system(command.c_str()); // NOLINT(cert-env33-c): fixed tool, test paths
}

// Keeps the shell from splitting or expanding the path. The path itself must not contain a single
// quote.
std::string Quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

} // namespace

void UnitLinkTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test processes running side by side apart. Names of parameterized tests
    // contain slashes, so "Families/UploadFamilyTest" yields nested folders, which
    // create_directories makes level by level.
    dir_ = std::filesystem::temp_directory_path() /
           ("tarnwick-jobs-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
            std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
}

void UnitLinkTest::TearDown() {
    StopUnitAndLink(unit_, link_);
    std::filesystem::remove_all(dir_);
}

void UnitLinkTest::Connect(const UnitIdentity& identity) {
    UnitOptions options;
    options.identity = identity;
    Connect(options);
}

void UnitLinkTest::Connect(UnitOptions options) {
    // The returned text is compared with an empty one, so a failure prints what went wrong. The
    // assertion leaves only Connect, not the test that called it.
    ASSERT_EQ(StartUnitAndLink(std::move(options), dir_ / "TESTBL", unit_, link_, {},
                               [this](CZUTchan& link) {
                                   LinkTestAccess(link).Settings().PhaseTrace =
                                       [this](const char* text) {
                                           const std::lock_guard<std::mutex> lock(phaseLock_);
                                           // Only a change is stored: the texts A, A, B, A are
                                           // kept as A, B, A, so a phase entered a second time
                                           // still counts twice.
                                           if (phases_.empty() || phases_.back() != text) {
                                               phases_.emplace_back(text);
                                           }
                                       };
                               }),
              "");
}

std::string StartUnitAndLink(UnitOptions options, const std::filesystem::path& referenceFolder,
                             std::unique_ptr<SimulatedUnit>& unit, std::unique_ptr<CZUTchan>& link,
                             const std::function<void(SimulatedUnit&)>& prepareUnit,
                             const std::function<void(CZUTchan&)>& configureLink) {
    options.announceInterval = 20ms;
    unit = std::make_unique<SimulatedUnit>(options);
    if (std::string error = unit->Start(); !error.empty()) {
        return error;
    }
    if (prepareUnit) {
        prepareUnit(*unit);
    }
    link = std::make_unique<CZUTchan>();
    LinkTestAccess(*link).SetScrambleKey(options.scrambleKey);
    LinkTestAccess(*link).Settings().ReferenceImages = ReferenceImagesIn(referenceFolder);
    if (configureLink) {
        configureLink(*link);
    }
    if (link->OpenPort(unit->DevicePath())) {
        return link->State().ErrorText;
    }
    if (link->StartWorker() != StartResult::Started) {
        return "the worker did not start";
    }
    unit->PowerOn();
    return link->WaitForConnection(10s) ? "" : "the link did not connect";
}

void StopUnitAndLink(std::unique_ptr<SimulatedUnit>& unit, std::unique_ptr<CZUTchan>& link) {
    // The link goes first, so its worker no longer uses the device when the unit stops.
    if (link) {
        link->ClosePort();
        link.reset();
    }
    if (unit) {
        unit->Stop();
        unit.reset();
    }
}

int UnitLinkTest::RunDownload(const std::function<PostResult()>& request,
                              const std::filesystem::path& file, std::chrono::seconds timeout) {
    const int result = RunJob(request, timeout);
    saved_ = SaveDownload(*link_, link_->TakeJobOutcome(), file);
    return result < 0 ? result : saved_.JobResult();
}

int UnitLinkTest::RunJob(const std::function<PostResult()>& request, std::chrono::seconds timeout) {
    {
        const std::lock_guard<std::mutex> lock(phaseLock_);
        phases_.clear();
    }
    const PostResult posted = request();
    EXPECT_EQ(posted, PostResult::Posted) << "request refused";
    if (posted != PostResult::Posted) {
        return -100 - static_cast<int>(posted);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!link_->WaitForJobEnd(100ms)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "job did not end";
            return -99;
        }
    }
    return link_->State().JobResultNumber();
}

void WriteBinary(const std::filesystem::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadBinary(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that can't be opened gives an empty vector, not an error.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteHexFile(const std::filesystem::path& hex, const Bytes& bytes, std::uint32_t address) {
    const std::filesystem::path bin = hex.string() + ".bin";
    WriteBinary(bin, bytes);
    // The offset moves the bytes to address, and the start address record is left out so that the
    // file holds data only.
    const std::string command = "srec_cat " + Quoted(bin) + " -binary -offset " +
                                std::to_string(address) + " -o " + Quoted(hex) +
                                " -intel -obs=16 -disable=exec_start_address 2>/dev/null";
    ASSERT_EQ(Run(command), 0) << command;
    std::filesystem::remove(bin);
}

Bytes ReadHexFile(const std::filesystem::path& hex, std::uint32_t size) {
    const std::filesystem::path bin = hex.string() + ".read.bin";
    // Crop cuts off what lies at size or above and fill then closes the gaps, so the result has
    // exactly size bytes.
    const std::string command = "srec_cat " + Quoted(hex) + " -intel -crop 0 " +
                                std::to_string(size) + " -fill 0xFF 0 " + std::to_string(size) +
                                " -o " + Quoted(bin) + " -binary 2>/dev/null";
    if (Run(command) != 0) {
        ADD_FAILURE() << command;
        return {};
    }
    Bytes bytes = ReadBinary(bin);
    std::filesystem::remove(bin);
    return bytes;
}

Bytes Pattern(std::size_t count, std::uint8_t seed) {
    Bytes bytes(count);
    // Unsigned arithmetic wraps, so the same seed gives the same bytes everywhere. Seed 0 starts
    // with x = 1, the first step gives 0x41C67EA6, and bits 16 to 23 make the first byte 0xC6.
    std::uint32_t x = seed * 2654435761U + 1;
    for (std::uint8_t& b : bytes) {
        x = x * 1103515245U + 12345U;
        b = static_cast<std::uint8_t>(x >> 16);
        // 0xFF is what empty flash reads as; without this replacement a data byte could pass for
        // an erased one.
        if (b == 0xFF) {
            b = 0x5A;
        }
    }
    return bytes;
}

Bytes Codes(const std::vector<SimulatedUnit::LoggedCommand>& log) {
    Bytes codes;
    for (const auto& entry : log) {
        // Pings are dropped so that a comparison of codes doesn't depend on how many were sent.
        if (entry.code != unitsim::kPingByte) {
            codes.push_back(entry.code);
        }
    }
    return codes;
}

} // namespace tarnwick::jobs_test
