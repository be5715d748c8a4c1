// The reader and writer checked against srec_cat on files they did not make themselves.
#include "hexfile/hex.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using tarnwick::THexFile;
using tarnwick::test::RunProgram;
using tarnwick::test::TTempFolder;

// Values reach srec_cat as command line text, and the 0x prefix makes it read them as hex: 300
// becomes 0x12C.
std::string Hex(std::uint64_t value) {
    std::array<char, 32> text{};
    // 32 characters hold any 64-bit value in hex.
    (void)std::snprintf(text.data(), text.size(), "0x%llX", static_cast<unsigned long long>(value));
    // The string ends at the terminator snprintf wrote, so the unused rest of the array is
    // dropped.
    return text.data();
}

struct TFormat {
    const char* name;
    std::vector<std::string> options; // srec_cat output options
    // Exclusive bound: data may fill addresses up to maxEnd - 1, which is 0xFFFF for the two-byte
    // S1 records.
    std::uint32_t maxEnd;             // highest end address the format can hold
};

TEST(SrecCat, ReaderAgreesOnRandomFiles) {
    const TFormat formats[] = {
        {"Intel HEX, linear addresses", {"-intel"}, 0x400000},
        {"Intel HEX, segment addresses", {"-intel", "-address-length=3"}, 0x100000},
        // srec_cat ends an S-record file with S7/S8/S9 only when given a start address.
        {"S1 records", {"-motorola", "-address-length=2", "-execution-start-address=0"}, 0x10000},
        {"S2 records", {"-motorola", "-address-length=3", "-execution-start-address=0"}, 0x400000},
        {"S3 records", {"-motorola", "-address-length=4", "-execution-start-address=0"}, 0x400000},
    };
    // The fixed seed makes every run draw the same cases, so a failure named by format and round
    // can be repeated. An added or removed draw shifts all cases after it.
    std::mt19937 random(7011);
    TTempFolder folder;
    for (const auto& format : formats) {
        for (int round = 0; round < 6; ++round) {
            const std::uint32_t size = random() % 0x8000 + 1;
            // The + 1 lets the data end exactly at the limit. With S1 and a size of 0x8000 the
            // offset is 0 to 0x8000, so the end never passes 0x10000.
            const std::uint32_t offset = random() % (format.maxEnd - size + 1);
            std::string data(size, '\0');
            for (auto& c : data) {
                c = static_cast<char>(random());
            }
            tarnwick::test::WriteFile(folder / "image.bin", data);

            // Two holes that the file leaves out; the image reads 0xFF there.
            std::vector<std::uint8_t> expected(data.begin(), data.end());
            std::vector<std::string> command = {"srec_cat", (folder / "image.bin").string(),
                                                "-binary"};
            for (int hole = 0; hole < 2; ++hole) {
                const std::uint32_t from = random() % size;
                // A hole is 1 to 300 bytes long and cut at the end of the data: with size 1000,
                // from 900 and a draw of 299, it ends at 1000 instead of 1200. The holes may
                // overlap.
                const std::uint32_t to = std::min<std::uint32_t>(size, from + random() % 300 + 1);
                std::fill(expected.begin() + from, expected.begin() + to, std::uint8_t{0xFF});
                // Both -exclude and std::fill leave out the upper bound, so the same bytes are
                // blanked on both sides.
                command.insert(command.end(), {"-exclude", Hex(from), Hex(to)});
            }
            // srec_cat applies its filters from left to right. The holes are counted from the
            // start of the data, so -exclude has to come before -offset moves it.
            command.insert(command.end(),
                           {"-offset", Hex(offset), "-o", (folder / "image.txt").string()});
            command.insert(command.end(), format.options.begin(), format.options.end());
            // Record sizes of 4 to 120 bytes keep the reader from relying on one line length.
            command.push_back("-Output_Block_Size=" + std::to_string(random() % 117 + 4));
            if (random() % 2 == 0) {
                command.emplace_back("-crlf");
            }
            const auto made = RunProgram(command);
            ASSERT_EQ(made.exitStatus, 0) << made.err;

            // Up to 63 spare bytes follow the data, so the last check below has something to look
            // at in most rounds.
            THexFile image(offset + size + random() % 64);
            image.AddressLimit = 0xFFFFFFFF;
            ASSERT_EQ(tarnwick::LoadHex(image, folder / "image.txt"), 0)
                << format.name << ": " << image.Message();
            const std::vector<std::uint8_t> read(image.Bytes.begin() + offset,
                                                 image.Bytes.begin() + offset + size);
            EXPECT_TRUE(read == expected) << format.name << " round " << round;
            const auto isFF = [](std::uint8_t b) { return b == 0xFF; };
            // No byte may land outside the data, which a wrongly added base address would cause.
            // With offset 0 this range is empty and passes.
            EXPECT_TRUE(std::all_of(image.Bytes.begin(), image.Bytes.begin() + offset, isFF));
            EXPECT_TRUE(std::all_of(image.Bytes.begin() + offset + size, image.Bytes.end(), isFF));
        }
    }
}

TEST(SrecCat, ReadsWhatTheWriterWrote) {
    std::mt19937 random(4242);
    TTempFolder folder;
    // The first two sizes fit in the 16-bit addresses of Intel HEX records; the larger ones need
    // extended address records as well.
    const std::uint32_t sizes[] = {300, 0x10000, 0x100000, 0x230000};
    for (const std::uint32_t size : sizes) {
        THexFile image(size);
        for (int run = 0; run < 40; ++run) {
            const std::uint32_t from = random() % size;
            // A run is 0 to 4999 bytes long, may overlap others and is cut at the end of the
            // image. Untouched bytes keep the value the constructor gave them.
            const std::uint32_t to = std::min<std::uint32_t>(size, from + random() % 5000);
            for (std::uint32_t a = from; a < to; ++a) {
                image.Bytes[a] = static_cast<std::uint8_t>(random());
            }
        }
        ASSERT_EQ(tarnwick::StoreHex(image, folder / "out.hex"), 0);
        // Filling from 0 to size gives a binary of full length even where the writer left
        // stretches out. Such stretches match only if the image holds 0xFF there.
        const auto converted =
            RunProgram({"srec_cat", (folder / "out.hex").string(), "-intel", "-fill", "0xFF", "0",
                        Hex(size), "-o", (folder / "out.bin").string(), "-binary"});
        ASSERT_EQ(converted.exitStatus, 0) << converted.err;
        const std::string back = tarnwick::test::ReadFile(folder / "out.bin");
        // The four-iterator form also fails on a different length. The cast is needed where char
        // is signed, since 0xFF would otherwise compare as -1 with 255.
        EXPECT_TRUE(
            std::equal(back.begin(), back.end(), image.Bytes.begin(), image.Bytes.end(),
                       [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }))
            << "size " << Hex(size);
    }
}

} // namespace
