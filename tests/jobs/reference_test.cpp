/*
 * Checks how a head read judges the unit's bootloader against the reference files in the TESTBL
 * folder. Start must come first: it connects, copies the bootloader out of the unit and creates
 * the folder. Tests then write that copy, or one with a flipped bit, as reference files and look
 * at the result of ReadHead. HeadReads tells whether a failure was retried.
 */
#include "unit_link.h"

#include <algorithm>

namespace tarnwick::jobs_test {
namespace {

using ReferenceTest = UnitLinkTest;

// An ATmega128 unit with key 0x0123; its bootloader as a reference file in TESTBL.
class BootloaderCheck : public UnitLinkTest {
protected:
    void Start() {
        Connect(UnitIdentity::Atmega128());
        start_ = unit_->BootloaderStart();
        // From the bootloader's start to the end of the 128 KB flash.
        code_ = unit_->ReadFlash(start_, 0x20000 - start_);
        std::filesystem::create_directories(dir_ / "TESTBL");
    }
    void Reference(const std::string& name, const Bytes& code) {
        WriteHexFile(dir_ / "TESTBL" / name, code, start_);
    }
    int ReadHead() {
        // HeadReads counts over the whole log, so older jobs have to be removed first.
        unit_->ClearCommandLog();
        return RunJob([&] { return link_->RequestReadHead(); });
    }
    int HeadReads() const {
        const Bytes codes = unit_->CommandCodes();
        return static_cast<int>(std::count(codes.begin(), codes.end(), 0x01));
    }
    // A valid information block whose serial number is from the given year.
    void SerialYear(std::uint8_t year) {
        Bytes info(48, 0xFF);
        const Bytes serial{0x11, 0x00, 1, 2, 3, 4, 5, year};
        // The 8 serial bytes take offsets 38 to 45 with the year at 45; byte 46 stays 0xFF.
        std::copy(serial.begin(), serial.end(), info.begin() + 38);
        info[47] = 0xA5;
        unit_->SetFirmwareInfo(info);
    }

    std::uint32_t start_ = 0;
    Bytes code_;
};

TEST_F(BootloaderCheck, MatchingReferencePasses) {
    Start();
    Bytes other = code_;
    // One flipped bit is enough to make the file a mismatch. The old file failing does no harm as
    // long as another one matches.
    other[5] ^= 0x01;
    Reference("0x0123-old.hex", other);
    Reference("0x0123-new.hex", code_);
    Reference("0x0456-other.hex", other); // another key's image is not consulted
    EXPECT_EQ(ReadHead(), 0) << link_->State().ErrorDetail;
    EXPECT_EQ(link_->Head().BootImageLength, 8 * 256);
}

TEST_F(BootloaderCheck, NoMatchingReferenceFailsAtOnce) {
    Start();
    Bytes other = code_;
    other[100] ^= 0x80;
    Reference("0x0123-a.hex", other);
    EXPECT_EQ(ReadHead(), 1);
    EXPECT_EQ(link_->State().ErrorText, "BOOTLOADER verify FAIL");
    EXPECT_EQ(link_->State().ErrorDetail, "BOOTLOADER verify FAIL");
    EXPECT_EQ(HeadReads(), 1); // not retried
}

TEST_F(BootloaderCheck, UnreadableReferencesAndNoFolderPass) {
    Start();
    EXPECT_EQ(ReadHead(), 0); // empty folder
    std::filesystem::remove_all(dir_ / "TESTBL");
    EXPECT_EQ(ReadHead(), 0); // no folder
    std::filesystem::create_directories(dir_ / "TESTBL");
    WriteBinary(dir_ / "TESTBL" / "0x0123-broken.hex", Bytes{':', '0', 'G', '\n'});
    EXPECT_EQ(ReadHead(), 0) << link_->State().ErrorDetail;
}

TEST_F(BootloaderCheck, UnitsSerialisedBefore2018AreNotChecked) {
    Start();
    Bytes other = code_;
    other[0] ^= 0x01;
    Reference("0x0123-a.hex", other);
    SerialYear(17);
    EXPECT_EQ(ReadHead(), 0) << link_->State().ErrorDetail;
    EXPECT_EQ(link_->Head().FirmwareState, 0);
    // A length of 0 shows that the mismatch was not tolerated but skipped: no bootloader image was
    // taken.
    EXPECT_EQ(link_->Head().BootImageLength, 0);
    // 18 is the first year that is checked, so the same reference now fails the job.
    SerialYear(18);
    EXPECT_EQ(ReadHead(), 1);
    EXPECT_EQ(link_->State().ErrorText, "BOOTLOADER verify FAIL");
}

} // namespace
} // namespace tarnwick::jobs_test
