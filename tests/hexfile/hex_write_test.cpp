/*
 * Checks the Intel HEX text that StoreHex produces and what happens to the target file. Fixed
 * images are compared byte for byte, and random ones are written and read back with LoadHex.
 * Images up to one mebibyte use segment bases and larger ones linear bases. The last tests look at
 * the folder afterwards: a failed write must leave the old file as it was, a successful one must
 * replace it and keep its mode, and neither may leave a temporary file.
 */
#include "hexfile/hex.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using tarnwick::THexFile;
using tarnwick::test::ReadFile;
using tarnwick::test::TTempFolder;

struct TWriteCase {
    const char* name;
    std::uint32_t size;
    // Pairs of start address and bytes, laid over an image of 0xFF.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> data;
    std::string expected;
};

TEST(HexWrite, RecordsByteForByte) {
    // Records break at multiples of 16: data at 0x1E to 0x21 become two records, with base 0x0001
    // standing for 0x10 and offsets 0x0E and 0x10. Three leading 0xFF bytes before address 3 are
    // written, while the fourteen before 0x1E are left out. In the last case 0x10018 is 0x10008
    // past the base 0x10, too far for a 16-bit offset, so a new base 0x1001 is written. An empty
    // image gets just the end record.
    const TWriteCase cases[] = {
        {"01 02 03 at 3..5 of 32 bytes",
         32,
         {{3, {0x01, 0x02, 0x03}}},
         ":020000020000FC\r\n:06000000FFFFFF010203F7\r\n:00000001FF\r\n"},
        {"AA BB CC DD at 0x1E..0x21",
         0x100,
         {{0x1E, {0xAA, 0xBB, 0xCC, 0xDD}}},
         ":020000020001FB\r\n:02000E00AABB8B\r\n:02001000CCDD45\r\n:00000001FF\r\n"},
        {"empty image", 64, {}, ":00000001FF\r\n"},
        {"0xFF inside a run is written, a short last block stops at the end",
         20,
         {{0, {0x10, 0xFF, 0x12}}, {16, {0xFF, 0xFF, 0x22}}},
         ":020000020000FC\r\n:10000000"
         "10FF12FFFFFFFFFFFFFFFFFFFFFFFFFF"
         "DC\r\n:03001000FFFF22CD\r\n:00000001FF\r\n"},
        {"a new segment when a record reaches past 64 KiB of the base",
         0x20000,
         {{0x18, {0x01}}, {0x10018, {0x02}}},
         ":020000020001FB\r\n:0100080001F6\r\n"
         ":020000021001EB\r\n:0100080002F5\r\n:00000001FF\r\n"},
    };
    TTempFolder folder;
    for (const auto& c : cases) {
        THexFile image(c.size);
        for (const auto& [address, bytes] : c.data) {
            std::copy(bytes.begin(), bytes.end(), image.Bytes.begin() + address);
        }
        const auto path = folder / "out.hex";
        ASSERT_EQ(tarnwick::StoreHex(image, path), 0) << c.name;
        EXPECT_EQ(ReadFile(path), c.expected) << c.name;
    }
}

TEST(HexWrite, ImagesOverOneMebibyteUseLinearAddresses) {
    THexFile image(0x300000);
    // Each address has a different upper half, so each needs its own base record: 0x2ABCDE becomes
    // base 0x002A and offset 0xBCDE. Base 0 is written out as well.
    image.Bytes[0x000010] = 0x11;
    image.Bytes[0x0FFFE0] = 0x22;
    image.Bytes[0x100000] = 0x33;
    image.Bytes[0x2ABCDE] = 0x44;
    TTempFolder folder;
    ASSERT_EQ(tarnwick::StoreHex(image, folder / "big.hex"), 0);
    EXPECT_EQ(ReadFile(folder / "big.hex"), ":020000040000FA\r\n"
                                            ":0100100011DE\r\n"
                                            ":02000004000FEB\r\n"
                                            ":01FFE00022FE\r\n"
                                            ":020000040010EA\r\n"
                                            ":0100000033CC\r\n"
                                            ":02000004002AD0\r\n"
                                            ":01BCDE004421\r\n"
                                            ":00000001FF\r\n");
}

TEST(HexWrite, RoundTripOfRandomImages) {
    // A fixed seed gives the same images on each run, so a failure can be repeated.
    std::mt19937 random(20261215);
    TTempFolder folder;
    // The sizes lie on both sides of 64 KiB and of one mebibyte, where the addressing changes.
    const std::uint32_t sizes[] = {1, 17, 4096, 0x10001, 0x100000, 0x180000};
    for (const std::uint32_t size : sizes) {
        THexFile image(size);
        // Runs of data, runs of 0xFF and single bytes, so that blocks start and end anywhere.
        std::uint32_t a = 0;
        while (a < size) {
            const std::uint32_t run = std::min<std::uint32_t>(size - a, random() % 200 + 1);
            const bool data = random() % 3 != 0;
            for (std::uint32_t k = 0; k < run; ++k) {
                image.Bytes[a + k] = data ? static_cast<std::uint8_t>(random()) : 0xFF;
            }
            a += run;
        }
        // Keeps the image from being all 0xFF, which LoadHex would refuse as empty. With size 1
        // that could easily happen.
        image.Bytes[size - 1] = 0x5A;
        const auto path = folder / "round.hex";
        ASSERT_EQ(tarnwick::StoreHex(image, path), 0);
        THexFile back(size);
        // Without this, the data above 0x100000 in the largest image would be dropped on reading.
        back.AddressLimit = 0xFFFFFFFF;
        ASSERT_EQ(tarnwick::LoadHex(back, path), 0) << size << ": " << back.Message();
        EXPECT_TRUE(back.Bytes == image.Bytes) << size;
    }
}

TEST(HexWrite, FailuresLeaveTheOldFile) {
    TTempFolder folder;
    THexFile image(32);
    image.Bytes[0] = 1;

    EXPECT_EQ(tarnwick::StoreHex(image, folder / "no-such-folder" / "out.hex"), 1);
    EXPECT_EQ(image.Message(), "StoreHex: Can't create file !");

    // A file size limit makes the writes fail part way, even for root.
    const auto path = folder / "out.hex";
    tarnwick::test::WriteFile(path, "old contents\n");
    THexFile big(0x10000);
    // 64 KiB of data take at least two characters per byte, far more than the 4096 bytes allowed
    // below.
    std::fill(big.Bytes.begin(), big.Bytes.end(), std::uint8_t{0x55});
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process. Ignored, it lets the write fail with an error that
    // StoreHex can report, so this must come before the limit is lowered.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered; with the hard limit untouched, the old value can be restored
    // without special rights.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_EQ(tarnwick::StoreHex(big, path), 1);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    (void)std::signal(SIGXFSZ, oldHandler); // putting back what was there
    EXPECT_EQ(big.Message(), "StoreHex: error writing to hex file !");
    EXPECT_EQ(ReadFile(path), "old contents\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              1); // the temporary file is gone

    // /dev/full takes nothing: a device is written directly and the failure reported.
    EXPECT_EQ(tarnwick::StoreHex(image, "/dev/full"), 1);
    EXPECT_EQ(image.Message(), "StoreHex: error writing to hex file !");
}

TEST(HexWrite, ReplacesAnExistingFileAndKeepsItsMode) {
    TTempFolder folder;
    const auto path = folder / "out.hex";
    tarnwick::test::WriteFile(path, "old contents\n");
    ::chmod(path.c_str(), 0640);
    THexFile image(32);
    image.Bytes[0] = 1;
    ASSERT_EQ(tarnwick::StoreHex(image, path), 0);
    EXPECT_EQ(ReadFile(path), ":020000020000FC\r\n:0100000001FE\r\n:00000001FF\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask removes the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0640U);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              1); // no temporary file left behind
}

} // namespace
