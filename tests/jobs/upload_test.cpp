#include "unit_link.h"

#include "front/decide/upload_decision.h"
#include "front/session/job_session.h"
#include "link/job_codes.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace tarnwick::jobs_test {
namespace {

// A firmware over the whole application area with a few pages left empty, as files have.
Bytes Firmware(std::uint32_t size, int pageSize, std::uint8_t seed) {
    // Pattern never yields 0xFF, so the pages cleared below are the only empty ones. With 128-byte
    // pages these are bytes 384 to 639 (two neighbours) and 1152 to 1279 (one alone).
    Bytes image = Pattern(size, seed);
    for (std::uint32_t page : {3U, 4U, 9U}) {
        const auto from = page * static_cast<std::uint32_t>(pageSize);
        // A page that doesn't fit wholly into size is skipped, which keeps the fill inside the
        // image.
        if (from + static_cast<std::uint32_t>(pageSize) <= size) {
            std::fill_n(image.begin() + from, pageSize, 0xFF);
        }
    }
    return image;
}

bool Contains(const std::vector<std::string>& phases, const std::string& text) {
    return std::find(phases.begin(), phases.end(), text) != phases.end();
}

// Bytes a and b differ only where the unit keeps its own data: its start vector (dsPIC and
// SH-2) and the information form (SH-2).
void ExpectSameFirmware(const Bytes& unit, const Bytes& file, UnitFamily family) {
    // Equal sizes are needed before file is indexed with positions of unit. The assertion leaves
    // only this helper, so the calling test goes on.
    ASSERT_EQ(unit.size(), file.size());
    for (std::size_t i = 0; i < unit.size(); ++i) {
        // Bytes 0 to 7 are passed over except on AVR units, where every byte must match.
        const bool vector = family != UnitFamily::Avr && i < 8;
        // The 44 bytes from 4052 to 4095.
        const bool infoForm = family == UnitFamily::Sh2 && i >= 4052 && i < 4096;
        if (!vector && !infoForm && unit[i] != file[i]) {
            // Stops at the first difference, since a shifted image would otherwise report
            // thousands.
            ADD_FAILURE() << "first difference at " << i << ": unit " << int{unit[i]} << ", file "
                          << int{file[i]};
            return;
        }
    }
}

struct FamilyCase {
    const char* name;
    UnitIdentity identity;
};

// gtest finds this by its name and argument type and shows the case name in messages, in place of
// a dump of the struct's bytes.
void PrintTo(const FamilyCase& c, std::ostream* os) {
    *os << c.name;
}

class UploadFamilyTest : public UnitLinkTest, public ::testing::WithParamInterface<FamilyCase> {};

// Round trip for each family: the uploaded image must be found in the unit's flash, and a download
// of it must give the same HEX contents.
TEST_P(UploadFamilyTest, UploadThenDownloadGivesTheFirmwareBack) {
    const UnitIdentity id = GetParam().identity;
    Connect(id);
    const std::uint32_t size = unit_->ApplicationSize();
    Bytes image = Firmware(size, id.pageSize, 7);
    // ExpectSameFirmware passes over 4052 to 4095 only, so bytes 4028 to 4051 must still come back
    // as 0xFF.
    if (id.family == UnitFamily::Sh2) {
        // The information form and what the bootloader keeps beside it stay empty in files.
        std::fill(image.begin() + 4028, image.begin() + 4096, 0xFF);
    }
    // The version mark checked below is taken from this name, so renaming the file changes the
    // expected bytes.
    const std::filesystem::path file = File("190415B+_fw.hex");
    WriteHexFile(file, image);
    ASSERT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(file)); }), 0)
        << link_->State().ErrorText << " / " << link_->State().ErrorDetail;

    // Texts and order are compared exactly, spelling included, so a changed phase text in the link
    // fails here.
    std::vector<std::string> expected{"Read Head",          "Load HEX",
                                      "Lock sign of BOOT",  "Uploading firmware",
                                      "Veryfying firmware", "Finish BOOT"};
    if (id.family == UnitFamily::Avr) {
        // Puts the lock step between verifying and "Finish BOOT", the last entry.
        expected.insert(expected.end() - 1, "LOCK processor");
    }
    EXPECT_EQ(Phases(), expected);
    const Bytes flash =
        id.family == UnitFamily::Sh2 ? unit_->CommittedFlash() : unit_->ReadFlash(0, size);
    // Cut to size bytes, as the flash read may be longer and the comparison asks for equal
    // lengths.
    ExpectSameFirmware(Bytes(flash.begin(), flash.begin() + size), image, id.family);
    const Bytes info = unit_->FirmwareInfo();
    EXPECT_EQ(info[47], 0xA5);                             // boot sign set
    // 0xC2 is 'B' (0x42) with bit 7 set, followed by day, month and year of 190415. The name
    // 201130A, without a plus, gives the plain letter in a later test.
    EXPECT_EQ(Bytes(info.begin() + 30, info.begin() + 34), // version mark of 190415B+
              (Bytes{0xC2, 15, 4, 19}));
    if (id.family == UnitFamily::Avr) {
        // Bits 4 and 5 must both be 0: 0xCF passes, while the unlocked 0xFF leaves 0x30.
        EXPECT_EQ(unit_->FuseBytes()[1] & 0x30, 0); // bootloader section locked
    }

    const std::filesystem::path back = File("back.hex");
    ASSERT_EQ(RunDownload([&] { return link_->RequestDownload(); }, back), 0)
        << link_->State().ErrorText << " / " << link_->State().ErrorDetail;
    // RunJob cleared the list at the start of the download, so no upload phase appears here.
    EXPECT_EQ(Phases(), (std::vector<std::string>{"Read Head", "Downloading data", "Store HEX"}));
    const Bytes downloaded = ReadHexFile(back, size);
    if (id.family == UnitFamily::Sh2) {
        // The download puts the firmware's start vector back in front.
        EXPECT_EQ(downloaded, image);
    } else {
        // For dsPIC the start vector may differ in the download too; for AVR nothing may.
        ExpectSameFirmware(downloaded, image, id.family);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, UploadFamilyTest,
                         ::testing::Values(FamilyCase{"atmega8", UnitIdentity::Atmega8()},
                                           FamilyCase{"atmega128", UnitIdentity::Atmega128()},
                                           FamilyCase{"dspic", UnitIdentity::DsPic30F4011()},
                                           FamilyCase{"sh2", UnitIdentity::Sh7047()}),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) {
                             // Becomes the last part of the test name, where gtest accepts only
                             // letters, digits and underscores and wants no duplicates.
                             return std::string(info.param.name);
                         });

using UploadTest = UnitLinkTest;

// Index of the frame that opens the upload step: 0x0A with 0xA0.
std::size_t UploadStart(const std::vector<SimulatedUnit::LoggedCommand>& log,
                        std::size_t from = 0) {
    // Without a match the result is log.size(), so callers check it against the size before they
    // index. Passing the previous hit plus one as from finds the next upload step.
    for (std::size_t i = from; i < log.size(); ++i) {
        if (log[i].code == 0x0A && log[i].data == Bytes{0xA0}) {
            return i;
        }
    }
    return log.size();
}

std::vector<SimulatedUnit::LoggedCommand> Frames(const SimulatedUnit& unit) {
    std::vector<SimulatedUnit::LoggedCommand> frames;
    for (const auto& entry : unit.CommandLog()) {
        // Without the 0xBF entries, start + 1, start + 2 and so on are the commands that directly
        // follow one another.
        if (entry.code != 0xBF) {
            frames.push_back(entry);
        }
    }
    return frames;
}

// Pins the exact frames for four pages: data, data, empty, partly filled. The unit's write address
// moves on by itself after a page, so an address command is due only at the start and after an
// erased page.
TEST_F(UploadTest, ConsecutivePagesGoWithoutAddressCommandsAndEmptyPagesAreErased) {
    const UnitIdentity id = UnitIdentity::Atmega328(); // 128-byte pages
    Connect(id);
    const std::uint32_t size = unit_->ApplicationSize();
    Bytes image(size, 0xFF);
    std::fill_n(image.begin(), 256, 0x11); // pages 0 and 1 hold data, page 2 is empty
    // Page 3 begins at 3 * 128 = 384. Its 16 data bytes are enough to make it a page that is
    // written and not erased.
    std::fill_n(image.begin() + 384, 16, 0x22);
    WriteHexFile(File("three.hex"), image);
    ASSERT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(File("three.hex"))); }), 0)
        << link_->State().ErrorDetail;
    const auto frames = Frames(*unit_);
    const std::size_t start = UploadStart(frames);
    // Covers every index used below, and also fails when no upload step was found.
    ASSERT_LT(start + 6, frames.size());
    EXPECT_EQ(frames[start + 1].code, 0x04);
    EXPECT_EQ(frames[start + 1].data, (Bytes{0x00, 0x00}));
    EXPECT_EQ(frames[start + 2].code, 0x68);
    EXPECT_EQ(frames[start + 2].data, Bytes(128, 0x11));
    // Page 1 follows page 0 with no 0x04 frame between them.
    EXPECT_EQ(frames[start + 3].code, 0x68);
    EXPECT_EQ(frames[start + 4].code, 0x24);
    // The erase frame carries its own page address, low byte first: page 2 is at 256 = 0x0100.
    EXPECT_EQ(frames[start + 4].data, (Bytes{0x00, 0x01}));
    EXPECT_EQ(frames[start + 5].code, 0x04); // page 3 follows an erased page
    // 384 = 0x0180, low byte first.
    EXPECT_EQ(frames[start + 5].data, (Bytes{0x80, 0x01}));
    EXPECT_EQ(frames[start + 6].code, 0x68);
}

TEST_F(UploadTest, ImageWithoutFullDataPagesIsErasedPageByPage) {
    const UnitIdentity id = UnitIdentity::Atmega8(); // 64-byte pages
    Connect(id);
    const std::uint32_t size = unit_->ApplicationSize();
    // The old contents differ from 0xFF everywhere, so a page that wasn't erased shows up in the
    // final comparison.
    unit_->WriteFlash(0, Pattern(size, 3)); // old firmware everywhere
    Bytes image(size, 0xFF);
    // Rounds down to a page start: a size of 200 would give 192. The application size must leave
    // at least two bytes in that partial page, since byte 1 of it is set next.
    const std::uint32_t lastPage = size / 64 * 64;
    image[lastPage + 1] = 0x42; // data only in the last, partial page
    WriteHexFile(File("erase.hex"), image);
    ASSERT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(File("erase.hex"))); }), 0)
        << link_->State().ErrorDetail;
    const auto frames = Frames(*unit_);
    const std::size_t start = UploadStart(frames);
    std::size_t erases = 0;
    std::size_t i = start + 1;
    // Counts the unbroken run of erase frames and leaves i at the first frame of the partial page.
    for (; i < frames.size() && frames[i].code == 0x24; ++i) {
        ++erases;
    }
    // One erase for each full page; the partial page is not among them.
    EXPECT_EQ(erases, size / 64);
    // The partial page: address, fetch, address, block.
    ASSERT_LT(i + 3, frames.size());
    EXPECT_EQ((Bytes{frames[i].code, frames[i + 1].code, frames[i + 2].code, frames[i + 3].code}),
              (Bytes{0x04, 0x10, 0x04, 0x68}));
    EXPECT_EQ(unit_->ReadFlash(0, size), image);
}

TEST_F(UploadTest, SkipVerifyGoesFromUploadToLock) {
    Connect(UnitIdentity::Atmega328());
    // Set after connecting but before the request, so that the job runs with it.
    LinkTestAccess(*link_).Settings().SkipVerify = true;
    const std::uint32_t size = unit_->ApplicationSize();
    WriteHexFile(File("fw.hex"), Firmware(size, 128, 1));
    ASSERT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(File("fw.hex"))); }), 0);
    EXPECT_FALSE(Contains(Phases(), "Veryfying firmware"));
    const Bytes codes = unit_->CommandCodes();
    // The phase text alone could be missing while the step still runs; the absence of 0x1B frames
    // shows that no checksum was asked for.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x1B), 0);
}

TEST_F(UploadTest, VerifyMismatchOnTheFirstTryRewritesAndSucceeds) {
    Connect(UnitIdentity::Atmega328());
    const std::uint32_t size = unit_->ApplicationSize();
    const Bytes image = Firmware(size, 128, 2);
    WriteHexFile(File("fw.hex"), image);
    // With 128-byte pages 0x0200 is page 4, which Firmware leaves empty, so the mismatch also
    // shows that erased pages are verified. Only one read is wrong; the second verify sees the
    // true contents.
    unit_->ReadBackWrongOnce(0x0200);
    ASSERT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(File("fw.hex"))); }), 0)
        << link_->State().ErrorText;
    const auto frames = Frames(*unit_);
    const std::size_t first = UploadStart(frames);
    // The search starts behind the first opening frame, so a hit is a second upload step.
    EXPECT_LT(UploadStart(frames, first + 1), frames.size()) << "no second upload";
    const std::vector<std::string> phases = Phases();
    // The phase list drops only repeats in a row, so upload, verify, upload, verify counts as two
    // of each.
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "Uploading firmware"), 2);
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "Veryfying firmware"), 2);
    EXPECT_EQ(unit_->ReadFlash(0, size), image);
}

TEST_F(UploadTest, LockAlreadySetSendsNoLockCommand) {
    UnitIdentity id = UnitIdentity::Atmega128();
    // The second byte is the lock byte: 0xCC has bits 4 and 5 at 0 already, so nothing is left to
    // lock.
    id.fuses = {0x2E, 0xCC, 0xFF, 0xC8};
    Connect(id);
    WriteHexFile(File("fw.hex"), Firmware(unit_->ApplicationSize(), 256, 4));
    ASSERT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(File("fw.hex"))); }), 0);
    // The phase is shown even when no command is needed.
    EXPECT_TRUE(Contains(Phases(), "LOCK processor"));
    const Bytes codes = unit_->CommandCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x06), 0);
}

TEST_F(UploadTest, LockCommandProtectsTheBootloaderSection) {
    Connect(UnitIdentity::Atmega128()); // lock byte 0xFF
    WriteHexFile(File("fw.hex"), Firmware(unit_->ApplicationSize(), 256, 4));
    ASSERT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(File("fw.hex"))); }), 0);
    for (const auto& entry : unit_->CommandLog()) {
        if (entry.code == 0x06) {
            // 0xCF clears bits 4 and 5, and the second byte is its complement, 0xFF - 0xCF = 0x30.
            EXPECT_EQ(entry.data, (Bytes{0xCF, 0x30}));
        }
    }
    // The loop above also passes when no 0x06 was logged. This check doesn't, because the lock
    // byte starts as 0xFF.
    EXPECT_EQ(unit_->FuseBytes()[1], 0xCF);
}

TEST_F(UploadTest, SerialNumberIsKeptAndTheRestRenewed) {
    Connect(UnitIdentity::Atmega128());
    Bytes info(48, 0xFF);
    const Bytes serial{0x5A, 0x00, 5, 6, 7, 8, 9, 19};
    // The serial number takes bytes 38 to 45; byte 46 stays 0xFF.
    std::copy(serial.begin(), serial.end(), info.begin() + 38);
    info[47] = 0xA5;
    unit_->SetFirmwareInfo(info);
    WriteHexFile(File("201130A_fw.hex"), Firmware(unit_->ApplicationSize(), 256, 5));
    // Taken before the request as the lower bound for the time stamp the job writes.
    const auto before = static_cast<std::uint32_t>(std::time(nullptr));
    ASSERT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(File("201130A_fw.hex"))); }),
              0);
    const Bytes after = unit_->FirmwareInfo();
    EXPECT_EQ(Bytes(after.begin() + 38, after.begin() + 46), serial);
    // From the file name 201130A: the letter, then day 30, month 11, year 20.
    EXPECT_EQ(Bytes(after.begin() + 30, after.begin() + 34), (Bytes{'A', 30, 11, 20}));
    // Four bytes, low byte first. The top one is made unsigned before the shift, since as an int a
    // value of 0x80 or more would be shifted into the sign bit.
    const std::uint32_t time = after[34] | (after[35] << 8) | (after[36] << 16) |
                               (static_cast<std::uint32_t>(after[37]) << 24);
    EXPECT_GE(time, before);
    // RunJob gives up after 60 s by default, so 120 s leaves room for a slow run.
    EXPECT_LE(time, before + 120);
    // The head-table copy and the customer version of AVR units.
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 6), unit_->ReadFlash(0x20000 - 6, 6));
    EXPECT_EQ(after[28], unit_->Identity().customerVersion);
    EXPECT_EQ(after[47], 0xA5);
}

// Unlike the test before, no serial number is put into the information block, so the job has to
// make one; its last two bytes are month and year.
TEST_F(UploadTest, UnitWithoutSerialNumberGetsOne) {
    Connect(UnitIdentity::Atmega328());
    WriteHexFile(File("fw.hex"), Firmware(unit_->ApplicationSize(), 128, 6));
    ASSERT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(File("fw.hex"))); }), 0);
    const Bytes after = unit_->FirmwareInfo();
    std::tm now{};
    const std::time_t t = std::time(nullptr);
    localtime_r(&t, &now);
    // tm_year counts from 1900, so 2024 is 124 and the stored byte 24.
    EXPECT_EQ(after[45], now.tm_year - 100); // year
    EXPECT_GE(after[44], 1);                 // month
    EXPECT_LE(after[44], 12);
}

TEST_F(UploadTest, FileErrorsEndTheJobWithTheLoadersText) {
    Connect(UnitIdentity::Atmega8());
    const std::uint32_t size = unit_->ApplicationSize();
    // One byte more than fits, the smallest overflow.
    WriteHexFile(File("big.hex"), Pattern(size + 1, 9));
    EXPECT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(File("big.hex"))); }), 3);
    EXPECT_EQ(link_->State().ErrorText, "HEX lodaing - failed...");
    // rfind from position 0 tests for a prefix, which leaves the line number in the text open.
    EXPECT_EQ(link_->State().ErrorDetail.rfind("LoadHex: Address space overflow (line:", 0), 0U)
        << link_->State().ErrorDetail;

    // ReadFirmware doesn't fail on the missing file; the error travels inside its result, the
    // request is accepted, and the job ends with 3.
    EXPECT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(File("missing.hex"))); }), 3);
    EXPECT_EQ(link_->State().ErrorDetail, "LoadHex: Can't open file !");
    // Nothing was written: the boot sign stays as it was.
    const Bytes codes = unit_->CommandCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x68), 0);
}

TEST_F(UploadTest, DownloadTargetThatCannotBeWritten) {
    Connect(UnitIdentity::Atmega8());
    const std::filesystem::path target = File("no-such-folder") / "x.hex";
    // RunDownload returns the result of the saving here, so the 2 stands for the file and not for
    // the transfer.
    EXPECT_EQ(RunDownload([&] { return link_->RequestDownload(); }, target), 2);
    EXPECT_EQ(Saved().ErrorText, "Storing HEX file - storing failed...");
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(UploadTest, StopDuringAnUploadLeavesTheBootSignCleared) {
    UnitOptions options;
    options.identity = UnitIdentity::Atmega128();
    options.pageProgramTime = 2ms;
    Connect(options);
    Bytes info(48, 0xFF);
    info[47] = 0xA5;
    unit_->SetFirmwareInfo(info);
    WriteHexFile(File("fw.hex"), Firmware(unit_->ApplicationSize(), 256, 8));
    ASSERT_EQ(link_->RequestUpload(ReadFirmware(File("fw.hex"))), PostResult::Posted);
    ASSERT_TRUE(unit_->WaitForLog(
        [](const auto& log) {
            return std::count_if(log.begin(), log.end(),
                                 [](const auto& e) { return e.code == 0x68; }) > 20;
        },
        30s));
    EXPECT_EQ(link_->StopWorker(), StopResult::Stopped);
    EXPECT_EQ(link_->State().JobPending, false);
    EXPECT_EQ(link_->State().JobResultNumber(), -1);
    EXPECT_EQ(link_->State().ErrorDetail, "Running process broken");
    EXPECT_EQ(unit_->FirmwareInfo()[47], 0xFF);
}

// Like the stop above, but the unit goes silent: the job must end by itself with an error and
// leave the worker running.
TEST_F(UploadTest, UnitThatDisappearsEndsTheJobWithTheBootSignCleared) {
    Connect(UnitIdentity::Atmega328());
    Bytes info(48, 0xFF);
    info[47] = 0xA5;
    unit_->SetFirmwareInfo(info);
    WriteHexFile(File("fw.hex"), Firmware(unit_->ApplicationSize(), 128, 8));
    SimulatedUnit::Fault gone;
    gone.kind = SimulatedUnit::FaultKind::Disappear;
    gone.code = 0x68;
    // The unit vanishes at the 30th 0x68 frame, which lies among the page writes.
    gone.occurrence = 30;
    unit_->InjectFault(gone);
    // The longer limit gives the link time to give up on a unit that no longer answers.
    EXPECT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(File("fw.hex"))); }, 120s), 2);
    EXPECT_EQ(link_->State().ErrorText, "Uploading - comunication failed, UNFINISHED...");
    EXPECT_FALSE(link_->State().ErrorDetail.empty());
    EXPECT_TRUE(link_->WorkerRunning());
    EXPECT_EQ(unit_->FirmwareInfo()[47], 0xFF);
}

// dsPIC units: the top byte of each 24-bit instruction word (page offsets 3, 7, 11, ...)
// does not exist. The checksum verify (command set 1) leaves it out on every page, those it
// compares by checksum and the first and last pages it reads back; the read-back verify
// (command set 0) leaves out only the start vector (bytes 0-7 of page 0).
struct DsPicVerifyCase {
    const char* what;
    std::uint8_t bootloaderVersion; // 0x02: checksum verify, 0x00: read-back verify
    bool topBytesReadZero;          // the chip's reads: top bytes as 0, the file's are not
    long page;                      // page read back wrong once: index, -1 the last; -2 none
    std::size_t offset;             // byte of that page
    int result;
    int uploads; // 1: the difference was left out; 2: a mismatch, one rewrite
};

TEST_F(UploadTest, DsPicVerifyLeavesOutTheTopByteOfEachInstructionWord) {
    // Offsets that leave 3 when divided by 4 are top bytes: 11 and 7 are passed over by the
    // checksum verify, while 10, 6, 1 and 2 force a rewrite. A read that is wrong once is right
    // after the rewrite, so the result is 0 with two uploads. Top bytes that read as 0 every time
    // stay different in the read-back verify, so the last case fails with 2.
    const DsPicVerifyCase cases[] = {
        {"checksum verify, top bytes read as 0", 0x02, true, -2, 0, 0, 1},
        {"checksum verify, first page, offset 11", 0x02, false, 0, 11, 0, 1},
        {"checksum verify, first page, offset 10", 0x02, false, 0, 10, 0, 2},
        {"checksum verify, middle page, offset 1", 0x02, false, 5, 1, 0, 2},
        {"checksum verify, middle page, offset 2", 0x02, false, 5, 2, 0, 2},
        {"checksum verify, last page, offset 7", 0x02, false, -1, 7, 0, 1},
        {"checksum verify, last page, offset 6", 0x02, false, -1, 6, 0, 2},
        {"read-back verify, first page, offset 3 (start vector)", 0x00, false, 0, 3, 0, 1},
        {"read-back verify, first page, offset 11", 0x00, false, 0, 11, 0, 2},
        {"read-back verify, middle page, offset 3", 0x00, false, 5, 3, 0, 2},
        {"read-back verify, top bytes read as 0", 0x00, true, -2, 0, 2, 2},
    };
    for (const DsPicVerifyCase& c : cases) {
        // Adds the case to each failure message, as all cases share the same lines.
        SCOPED_TRACE(c.what);
        UnitOptions options;
        options.identity = UnitIdentity::DsPic30F4011();
        options.identity.bootloaderVersion = c.bootloaderVersion;
        options.dsPicPhantomReadsZero = c.topBytesReadZero;
        Connect(options);
        const std::uint32_t size = unit_->ApplicationSize();
        // The pattern puts nonzero values into the top bytes, so every page's checksum
        // depends on leaving them out.
        const Bytes image = Firmware(size, 128, 11);
        WriteHexFile(File("fw.hex"), image);
        if (c.page != -2) {
            // Start of the page that holds the last byte. Subtracting 1 first matters when size is
            // a multiple of 128: 256 gives 128, not 256, which would lie behind the end.
            const std::uint32_t last = (size - 1) / 128 * 128;
            unit_->ReadBackWrongOnce(c.page == -1 ? last : static_cast<std::uint32_t>(c.page) * 128,
                                     c.offset);
        }
        // An expectation and not an assertion, so that a failed case doesn't keep the later ones
        // from running.
        EXPECT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(File("fw.hex"))); }),
                  c.result)
            << link_->State().ErrorText << " / " << link_->State().ErrorDetail;
        const std::vector<std::string> phases = Phases();
        EXPECT_EQ(std::count(phases.begin(), phases.end(), "Uploading firmware"), c.uploads);
        if (c.result == 0) {
            EXPECT_EQ(unit_->FirmwareInfo()[47], 0xA5);
        } else {
            EXPECT_EQ(link_->State().ErrorText,
                      "Verifying - doesn't match (repeatly), UNFINISHED...");
            // An empty detail sets a mismatch apart from a failed transfer, which fills it in.
            EXPECT_EQ(link_->State().ErrorDetail, "");
            EXPECT_EQ(unit_->FirmwareInfo()[47], 0xFF);
        }
        // Called by hand so that the next case gets a new unit and link. gtest calls it once more
        // after the test, which works because it accepts absent ones and a folder that is gone.
        TearDown();
        link_.reset();
        unit_.reset();
        // TearDown removed the folder, and the next case writes its HEX file there.
        std::filesystem::create_directories(dir_);
    }
}

// A unit whose processor code names no known chip: the head read measures the page size
// (from a short answer of the page buffer, or by loading the complement of page 0 and
// fetching the page again), and the upload writes, erases and verifies by that measure.
struct ProbeJobCase {
    const char* what;
    UnitIdentity identity;
    std::uint8_t processorCode;
    bool shortReads;
    int pageSize;
    long bufferLoads; // 0x08 frames of the probe: none after a short answer
};

TEST_F(UploadTest, UnknownProcessorUploadsWithTheMeasuredPageSize) {
    const ProbeJobCase cases[] = {
        {"short answer, 128-byte pages", UnitIdentity::Atmega328(), 0x08, true, 128, 0},
        {"short answer, 64-byte pages", UnitIdentity::Atmega8(), 0x0B, true, 64, 0},
        {"complement, 64-byte pages", UnitIdentity::Atmega8(), 0x0B, false, 64, 1},
        {"complement, 256-byte pages", UnitIdentity::Atmega128(), 0x0D, false, 256, 1},
    };
    for (const ProbeJobCase& c : cases) {
        SCOPED_TRACE(c.what);
        UnitOptions options;
        options.identity = c.identity;
        // Only the code changes. The simulated chip keeps its memory and page size, so the
        // measured size can be checked against the real one.
        options.identity.processorCode = c.processorCode;
        options.shortBufferReads = c.shortReads;
        Connect(options);
        const std::uint32_t size = unit_->ApplicationSize();
        const Bytes image = Firmware(size, c.pageSize, 12);
        WriteHexFile(File("fw.hex"), image);
        // The frame checks below make sense only after a finished upload, so a failure ends the
        // whole test, remaining cases included.
        ASSERT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(File("fw.hex"))); }), 0)
            << link_->State().ErrorText << " / " << link_->State().ErrorDetail;
        EXPECT_EQ(link_->Head().ProcessorName, "unknown Atmel");
        EXPECT_EQ(link_->Head().PageSize, c.pageSize);

        const auto frames = Frames(*unit_);
        // The head read ends before the first page write (the boot sign's block write).
        const auto firstWrite = std::find_if(frames.begin(), frames.end(),
                                             [](const auto& e) { return e.code == 0x68; });
        // The counts below split the log at this frame; without one they would take the whole log
        // for the head read.
        ASSERT_NE(firstWrite, frames.end());
        // The probe only loads the page buffer: nothing is programmed or erased.
        EXPECT_EQ(
            std::count_if(frames.begin(), firstWrite, [](const auto& e) { return e.code == 0x08; }),
            c.bufferLoads);
        // Both codes must be absent from the head read, since measuring the page size may not
        // change the flash of a unit.
        EXPECT_EQ(std::count_if(frames.begin(), firstWrite,
                                [](const auto& e) { return e.code == 0x24 || e.code == 0x60; }),
                  0);
        // Each page that holds data goes out as one measured page; the block writes (boot
        // sign, last partial page, information block) are shorter.
        const auto p = static_cast<std::size_t>(c.pageSize);
        // Expected number of full page writes: pages with at least one byte other than 0xFF. The
        // loop leaves out a partial page at the end; size 1000 with 128-byte pages checks 7 pages
        // and not the last 104 bytes.
        long dataPages = 0;
        for (std::size_t a = 0; a + p <= size; a += p) {
            dataPages += std::any_of(image.begin() + static_cast<long>(a),
                                     image.begin() + static_cast<long>(a + p),
                                     [](std::uint8_t b) { return b != 0xFF; })
                             ? 1
                             : 0;
        }
        long fullPages = 0;
        for (auto e = firstWrite; e != frames.end(); ++e) {
            if (e->code == 0x68) {
                // A page size measured too large would show here as a block longer than the chip's
                // page.
                EXPECT_LE(e->data.size(), p);
                fullPages += e->data.size() == p ? 1 : 0;
            }
        }
        // Equality means that no empty page was sent as data and no full page was sent twice.
        EXPECT_EQ(fullPages, dataPages);
        ExpectSameFirmware(unit_->ReadFlash(0, size), image, UnitFamily::Avr);
        TearDown();
        link_.reset();
        unit_.reset();
        std::filesystem::create_directories(dir_);
    }
}

// Sets a file's last-write time to noon UTC of a day.
void SetFileDay(const std::filesystem::path& file, int year, int month, int day) {
    std::tm utc{};
    // tm counts years from 1900 and months from 0, so 2020-11-30 becomes 120, 10, 30.
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    // Noon UTC falls on the same date in every time zone less than 12 hours away, so the mark
    // doesn't depend on where the test runs.
    utc.tm_hour = 12;
    // timegm reads the fields as UTC, where mktime would take them as local time.
    const std::time_t time = ::timegm(&utc);
    // The first entry is the access time, the second the last-write time.
    const std::array<timespec, 2> times{timespec{time, 0}, timespec{time, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times.data(), 0), 0) << file;
}

// sha256sum's digest of a file.
std::string Sha256Sum(const std::filesystem::path& file) {
    const std::string command = "sha256sum '" + file.string() + "'";
    // The pointer closes the pipe on each way out and skips that when popen returned null.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::array<char, 65> digest{};
    // The digest is the first 64 characters of the output, before the file name. A shorter read
    // gives an empty string, which the caller's size check catches.
    if (!pipe || std::fread(digest.data(), 1, 64, pipe.get()) != 64) {
        return {};
    }
    return std::string(digest.data(), 64);
}

// A firmware file is read once: a file replaced on its share between the checks and the
// upload changes nothing of the upload. The unit gets the bytes that were checked, its
// information block the mark of that read (here the file's date) and the record the digest
// of those bytes.
TEST_F(UploadTest, AFileReplacedAfterTheChecksChangesNothingOfTheUpload) {
    Connect(UnitIdentity::Atmega128());
    const std::uint32_t size = unit_->ApplicationSize();
    const Bytes checked = Firmware(size, 256, 21);
    const std::filesystem::path file = File("fw.hex");
    WriteHexFile(file, checked);
    SetFileDay(file, 2020, 11, 30);
    std::filesystem::copy_file(file, File("checked.hex"));

    const FirmwareFile firmware = ReadFirmware(file);
    const UploadDecision decision = DecideUpload(kAppModeNormal, link_->Head(), firmware, false);
    EXPECT_EQ(decision.Text, "Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???");

    const Bytes replacement = Firmware(size, 256, 99);
    ASSERT_NE(replacement, checked);
    std::filesystem::remove(file);
    WriteHexFile(file, replacement);
    SetFileDay(file, 2023, 1, 5);

    JobSession session(*link_, File("records.jsonl"));
    session.OpenRecord("upload", "");
    session.RecordFirmware(firmware);
    ASSERT_EQ(RunJob([&] { return session.Post([&] { return link_->RequestUpload(firmware); }); }),
              0)
        << link_->State().ErrorText << " / " << link_->State().ErrorDetail;
    EXPECT_EQ(session.TakeOutcome().JobResult(), 0);
    ASSERT_FALSE(session.WriteRecord(0).has_value());

    EXPECT_EQ(unit_->ReadFlash(0, size), checked);
    const Bytes info = unit_->FirmwareInfo();
    EXPECT_EQ(Bytes(info.begin() + 30, info.begin() + 34), (Bytes{0x40, 30, 11, 20}));
    std::ifstream records(File("records.jsonl"));
    const std::string line((std::istreambuf_iterator<char>(records)),
                           std::istreambuf_iterator<char>());
    const std::string digest = Sha256Sum(File("checked.hex"));
    ASSERT_EQ(digest.size(), 64U);
    EXPECT_NE(line.find("\"FileSha256\":\"" + digest + "\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"File\":\"" + file.string() + "\""), std::string::npos) << line;
}

} // namespace
} // namespace tarnwick::jobs_test
