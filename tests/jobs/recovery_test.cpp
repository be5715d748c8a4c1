#include "unit_link.h"

#include "tests/support/wait_for.h"

#include <algorithm>

namespace tarnwick::jobs_test {
namespace {

using RecoveryTest = UnitLinkTest;
using Fault = SimulatedUnit::Fault;
using FaultKind = SimulatedUnit::FaultKind;

// An ATmega328 unit (128-byte pages) and a firmware with three empty pages.
struct Upload328 {
    std::uint32_t size = 0;
    // Start address of the page that the application fills only in part and shares with the
    // information block.
    std::uint32_t lastPage = 0;
    Bytes image;
    // Whole pages that hold data, without the empty ones and the partial last page. The tests
    // count write frames with it.
    int fullDataPages = 0;
};

// Needs a connected unit, since the size is asked from it. The image is also written to file for
// the upload to read.
Upload328 PrepareUpload(SimulatedUnit& unit, const std::filesystem::path& file) {
    Upload328 u;
    u.size = unit.ApplicationSize();
    // Integer division rounds down to a page start: a size of 300 would give 256.
    u.lastPage = u.size / 128 * 128;
    u.image = Pattern(u.size, 11);
    for (std::uint32_t page : {3U, 4U, 9U}) {
        // 0xFF is what erased flash reads as, so these pages need no write frame. Pages 3 and 4
        // are neighbours and 9 stands alone.
        std::fill_n(u.image.begin() + static_cast<std::ptrdiff_t>(page) * 128, 128, 0xFF);
    }
    // The three empty pages come off. Changing the page list above without this number would move
    // the faults to other frames.
    u.fullDataPages = static_cast<int>(u.lastPage / 128) - 3;
    WriteHexFile(file, u.image);
    return u;
}

// The occurrence counts from 1 among the exchanges with this command code. Fields not set here
// keep their defaults, and callers add a delay, page or value afterwards.
Fault MakeFault(FaultKind kind, int code, int occurrence, int byteIndex = 0) {
    Fault f;
    f.kind = kind;
    f.code = code;
    f.occurrence = occurrence;
    f.byteIndex = byteIndex;
    return f;
}

// The page holding the end of the application and the information block: the image's bytes,
// then the block the finish step wrote with its boot sign.
void ExpectLastPageIntact(const SimulatedUnit& unit, const Upload328& u) {
    // Two separate writes land in this page, so repeating one of them must not wipe what the other
    // put there.
    EXPECT_EQ(unit.ReadFlash(u.lastPage, u.size - u.lastPage),
              Bytes(u.image.begin() + u.lastPage, u.image.end()));
    const Bytes info = unit.FirmwareInfo();
    // The boot sign is the last of the block's 48 bytes.
    EXPECT_EQ(info[47], 0xA5);
    // The block begins with a copy of the six-byte head table at the end of the 32 KB flash.
    EXPECT_EQ(Bytes(info.begin(), info.begin() + 6), unit.ReadFlash(0x8000 - 6, 6));
    EXPECT_EQ(unit.ReadFlash(0, u.size), u.image);
}

TEST_F(RecoveryTest, LostAcknowledgeOfTheFinishBlockWrite) {
    Connect(UnitIdentity::Atmega328());
    const Upload328 u = PrepareUpload(*unit_, File("fw.hex"));
    // 0x68 frames: boot sign, the full data pages, the partial last page, the finish block.
    unit_->InjectFault(MakeFault(FaultKind::DropAnswerByte, 0x68, u.fullDataPages + 3));
    ASSERT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(File("fw.hex"))); }), 0)
        << link_->State().ErrorText << " / " << link_->State().ErrorDetail;
    // The unit did lose the acknowledge, so the success above comes from recovery.
    EXPECT_EQ(unit_->FaultsFired(), 1);
    ExpectLastPageIntact(*unit_, u);
}

TEST_F(RecoveryTest, CorruptedAcknowledgeOfThePartialPageWrite) {
    for (const FaultKind kind : {FaultKind::DropAnswerByte, FaultKind::CorruptAnswerByte}) {
        // GoogleTest calls these two just once around the whole test, so they are called by hand
        // to give each fault kind a new unit and link.
        TearDown();
        SetUp();
        Connect(UnitIdentity::Atmega328());
        const Upload328 u = PrepareUpload(*unit_, File("fw.hex"));
        // One frame for the boot sign and one for each full data page come first, which makes the
        // partial page number fullDataPages + 2.
        Fault fault = MakeFault(kind, 0x68, u.fullDataPages + 2);
        fault.value = 0x40; // breaks the acknowledge's parity
        unit_->InjectFault(fault);
        ASSERT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(File("fw.hex"))); }), 0)
            << link_->State().ErrorDetail;
        EXPECT_EQ(unit_->FaultsFired(), 1);
        ExpectLastPageIntact(*unit_, u);
    }
}

TEST_F(RecoveryTest, FinishStepFramesWithoutFaults) {
    Connect(UnitIdentity::Atmega328());
    const Upload328 u = PrepareUpload(*unit_, File("fw.hex"));
    ASSERT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(File("fw.hex"))); }), 0);
    std::vector<SimulatedUnit::LoggedCommand> frames;
    for (const auto& e : unit_->CommandLog()) {
        // Frames with code 0xBF are left out, as they would shift the fixed offsets used below.
        if (e.code != 0xBF) {
            frames.push_back(e);
        }
    }
    // The last block write: address S (2 bytes), fetch, address, 48 bytes, then the
    // read-back: address, address with fetch, address, read 48 bytes of the page buffer.
    const Bytes s{static_cast<std::uint8_t>(u.size & 0xFF), static_cast<std::uint8_t>(u.size >> 8)};
    // Searches from the back, because the finish block is the last of many 0x68 frames.
    auto it =
        std::find_if(frames.rbegin(), frames.rend(), [](const auto& e) { return e.code == 0x68; });
    ASSERT_NE(it, frames.rend());
    // Turns the reverse iterator into a forward index. With 10 frames and a match on the last one,
    // rend() - it is 10 and the index 9.
    const auto at = static_cast<std::size_t>(frames.rend() - it - 1);
    // The index is unsigned, so at - 3 would wrap to a huge number if fewer than three frames came
    // before.
    ASSERT_GE(at, 3U);
    ASSERT_LT(at + 4, frames.size());
    // Index 3 is the block write itself, hence the offset at - 3 + k in the loop.
    const Bytes expectedCodes{0x04, 0x10, 0x04, 0x68, 0x04, 0x14, 0x04, 0x09};
    for (std::size_t k = 0; k < expectedCodes.size(); ++k) {
        EXPECT_EQ(frames[at - 3 + k].code, expectedCodes[k]) << k;
    }
    EXPECT_EQ(frames[at - 3].data, s);
    EXPECT_EQ(frames[at - 1].data, s);
    EXPECT_EQ(frames[at].data.size(), 48U);
    EXPECT_EQ(frames[at + 2].data, s);
    // The read-back asks for the 48 bytes just written, not for a whole page.
    EXPECT_EQ(frames[at + 4].data, (Bytes{48}));
}

TEST_F(RecoveryTest, RetriesRecoverFromCorruptedBytesAndNacks) {
    struct Case {
        const char* name;
        Fault fault;
    };
    // One fault for each case, spread over the head read, addressing, erasing, writing and
    // verifying of an upload.
    const Case cases[] = {
        {"NACK of a page write", MakeFault(FaultKind::Nack, 0x68, 40)},
        {"corrupted page checksum answer", MakeFault(FaultKind::CorruptAnswerByte, 0x1B, 12, 6)},
        {"NACK of an address", MakeFault(FaultKind::Nack, 0x04, 25)},
        {"corrupted head answer", MakeFault(FaultKind::CorruptAnswerByte, 0x01, 1, 3)},
        {"lost acknowledge of an erase", MakeFault(FaultKind::DropAnswerByte, 0x24, 2)},
        {"corrupted flash read", MakeFault(FaultKind::CorruptAnswerByte, 0x19, 1, 20)},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Connect(UnitIdentity::Atmega328());
        const Upload328 u = PrepareUpload(*unit_, File("fw.hex"));
        unit_->InjectFault(c.fault);
        EXPECT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(File("fw.hex"))); }), 0)
            << c.name << ": " << link_->State().ErrorText << " / " << link_->State().ErrorDetail;
        EXPECT_EQ(unit_->FaultsFired(), 1) << c.name;
        // Success alone is not enough: a retry that hit the wrong page would show up here.
        EXPECT_EQ(unit_->ReadFlash(0, u.size), u.image) << c.name;
        EXPECT_EQ(unit_->FirmwareInfo()[47], 0xA5) << c.name;
    }
}

TEST_F(RecoveryTest, DownloadRecoversFromALostAnswerByte) {
    Connect(UnitIdentity::Atmega328());
    const std::uint32_t size = unit_->ApplicationSize();
    const Bytes old = Pattern(size, 21);
    unit_->WriteFlash(0, old);
    // The 30th answer to 0x19 loses the byte at index 40, so the link gets a block that is one
    // byte short.
    unit_->InjectFault(MakeFault(FaultKind::DropAnswerByte, 0x19, 30, 40));
    ASSERT_EQ(RunDownload([&] { return link_->RequestDownload(); }, File("back.hex")), 0)
        << link_->State().ErrorDetail;
    EXPECT_EQ(unit_->FaultsFired(), 1);
    EXPECT_EQ(ReadHexFile(File("back.hex"), size), old);
}

// A single late, lost or wrong answer: the job succeeds, and what it stored or wrote is
// exactly right. The late answers come while the link already waits for the retry's.
TEST_F(RecoveryTest, ALateOrWrongAnswerIsNeverTakenForAnotherRequest) {
    enum class Job { Download, EeDownload, Upload };
    struct Case {
        const char* name;
        UnitIdentity identity;
        Fault fault;
        Job job;
        int wrongPage; // a page that reads back wrong once, -1 none
    };
    // Builds a late-answer fault; the delay is set afterwards, as MakeFault has no parameter for
    // it.
    auto late = [](int code, int occurrence, std::chrono::milliseconds delay) {
        Fault f = MakeFault(FaultKind::LateAnswer, code, occurrence);
        f.delay = delay;
        return f;
    };
    Fault garbage = MakeFault(FaultKind::Garbage, 0x19, 9);
    garbage.garbage = {0x19, 0x07, 0x03, 0x91, 0xF2};
    UnitIdentity sh2 = UnitIdentity::Sh7047();
    sh2.hwKey = 0x3001; // its bootloader reads the EEPROM itself
    // A placeholder for the case that uses a misread page instead. No job here is expected to send
    // 0x7E, and the last check of the loop requires that it did not fire.
    const Fault none = MakeFault(FaultKind::Nack, 0x7E, 1);
    const Case cases[] = {
        {"EEPROM block answer 740 ms late", sh2, late(0x0D, 2, 740ms), Job::EeDownload, -1},
        {"EEPROM block answer 1.5 s late", sh2, late(0x0D, 3, 1500ms), Job::EeDownload, -1},
        {"address acknowledge 1.5 s late", UnitIdentity::Atmega328(), late(0x04, 20, 1500ms),
         Job::Download, -1},
        {"block answer 700 ms late", UnitIdentity::Atmega328(), late(0x19, 7, 700ms), Job::Download,
         -1},
        {"garbage before a block answer", UnitIdentity::Atmega328(), garbage, Job::Download, -1},
        {"a page read wrong once", UnitIdentity::Atmega328(), none, Job::Download, 12},
        {"page checksums 655 ms late", UnitIdentity::DsPic30F4011(), late(0x1B, 10, 655ms),
         Job::Upload, -1},
        {"page write acknowledge 1.2 s late", UnitIdentity::Atmega328(), late(0x68, 30, 1200ms),
         Job::Upload, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        UnitOptions options;
        options.identity = c.identity;
        options.eepromSize = 0x8000;
        Connect(options);
        const std::uint32_t size = unit_->ApplicationSize();
        const Bytes firmware = Pattern(size, 23);
        unit_->WriteEeprom(0, Pattern(0x8000, 29));
        int result = -1;
        // Puts in place what the job will read, before a fault is armed.
        switch (c.job) {
        case Job::Download:
            unit_->WriteFlash(0, firmware);
            break;
        case Job::EeDownload:
            break;
        case Job::Upload:
            WriteHexFile(File("fw.hex"), firmware);
            break;
        }
        unit_->InjectFault(c.fault);
        if (c.wrongPage >= 0) {
            const auto page = static_cast<std::uint32_t>(c.identity.pageSize);
            // Page 12 of 128 bytes starts at 1536; the byte at offset 5 in it reads back wrong one
            // time.
            unit_->ReadBackWrongOnce(static_cast<std::uint32_t>(c.wrongPage) * page, 5);
        }
        switch (c.job) {
        case Job::Download:
            result = RunDownload([&] { return link_->RequestDownload(); }, File("back.hex"));
            ASSERT_EQ(result, 0) << link_->State().ErrorText << " / " << link_->State().ErrorDetail;
            EXPECT_EQ(ReadHexFile(File("back.hex"), size), firmware);
            break;
        case Job::EeDownload:
            result =
                RunDownload([&] { return link_->RequestEeDownload(0x0100, 200); }, File("ee.bin"));
            ASSERT_EQ(result, 0) << link_->State().ErrorText << " / " << link_->State().ErrorDetail;
            EXPECT_EQ(ReadBinary(File("ee.bin")), unit_->ReadEeprom(0x0100, 200));
            break;
        case Job::Upload:
            result = RunJob([&] { return link_->RequestUpload(ReadFirmware(File("fw.hex"))); });
            ASSERT_EQ(result, 0) << link_->State().ErrorText << " / " << link_->State().ErrorDetail;
            // The first 8 bytes are left out because a dsPIC unit keeps its own start vector
            // there.
            EXPECT_EQ(unit_->ReadFlash(8, size - 8), Bytes(firmware.begin() + 8, firmware.end()));
            EXPECT_EQ(unit_->FirmwareInfo()[47], 0xA5);
            break;
        }
        // A misread page is not counted as a fired fault, so that case expects 0.
        EXPECT_EQ(unit_->FaultsFired(), c.wrongPage >= 0 ? 0 : 1);
    }
}

// The byte commands are tried three times, each time from the address: one late answer
// costs a retry, an answer that keeps failing fails the job with its step and address.
TEST_F(RecoveryTest, AByteJobOutlivesOneLateAnswer) {
    // The load sends what the keep-alive's refresh of the monitored byte sends between jobs
    // (0x04, 0x03, 0x0D): it is posted before the unit is switched on, so that the first
    // frames after the connection are the job's and meet the fault.
    UnitOptions options;
    options.identity = UnitIdentity::Atmega328();
    options.announceInterval = 20ms;
    unit_ = std::make_unique<SimulatedUnit>(options);
    ASSERT_EQ(unit_->Start(), "");
    unit_->WriteDataMemory(0x0f09, 0x5A);
    link_ = std::make_unique<CZUTchan>();
    LinkTestAccess(*link_).SetScrambleKey(options.scrambleKey);
    ASSERT_FALSE(link_->OpenPort(unit_->DevicePath())) << link_->State().ErrorText;
    ASSERT_EQ(link_->StartWorker(), StartResult::Started);
    ASSERT_EQ(link_->RequestLoadByte(0x0f09).Result, WaitResult::NotConnected);
    Fault lateLoad = MakeFault(FaultKind::LateAnswer, 0x0D, 1);
    lateLoad.delay = 639ms;
    unit_->InjectFault(lateLoad);
    unit_->PowerOn();
    ASSERT_TRUE(link_->WaitForJobEnd(20s));
    EXPECT_EQ(link_->State().JobResultNumber(), 0) << link_->State().ErrorText;
    EXPECT_EQ(unit_->FaultsFired(), 1);
    // The connection, the late load, and the load again from its address.
    const Bytes opening = Codes(unit_->CommandLog());
    ASSERT_GE(opening.size(), 7U);
    EXPECT_EQ(Bytes(opening.begin(), opening.begin() + 7),
              (Bytes{0x00, 0x04, 0x03, 0x0D, 0x04, 0x03, 0x0D}));
    const LoadedByte loaded = link_->RequestLoadByte(0x0f09);
    EXPECT_EQ(loaded.Result, WaitResult::Succeeded);
    EXPECT_EQ(loaded.Value, 0x5A);

    for (const auto delay : {639ms, 1500ms}) {
        SCOPED_TRACE(delay.count());
        unit_->ClearFaults();
        unit_->ClearCommandLog();
        Fault lateStore = MakeFault(FaultKind::LateAnswer, 0x0C, 1);
        lateStore.delay = delay;
        const int firedBefore = unit_->FaultsFired();
        unit_->InjectFault(lateStore);
        const int stored = static_cast<int>(0x60 + delay.count() % 7);
        EXPECT_EQ(link_->RequestStoreByte(0x0f09, stored), WaitResult::Succeeded)
            << link_->State().ErrorText;
        EXPECT_EQ(unit_->ReadDataMemory(0x0f09), stored);
        EXPECT_EQ(unit_->FaultsFired() - firedBefore, 1);
        const Bytes codes = Codes(unit_->CommandLog());
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x0C), 2);
    }
}

TEST_F(RecoveryTest, AFailedByteJobNamesItsStepAndAddress) {
    Connect(UnitIdentity::Atmega8()); // 8 KB of flash
    // Held to the page of the job's address, as the keep-alive loads the monitored byte too.
    Fault loadRefused = MakeFault(FaultKind::Nack, 0x0D, 1);
    loadRefused.page = 0x0174;
    loadRefused.times = 1000;
    unit_->InjectFault(loadRefused);
    EXPECT_EQ(link_->RequestLoadByte(0x0174).Result, WaitResult::JobFailed);
    EXPECT_EQ(link_->State().JobResultNumber(), 4);
    EXPECT_EQ(link_->State().ErrorText, "Loading byte <0x0174> - comunication failed...");
    EXPECT_EQ(link_->State().ErrorDetail.find("<NACK "), 0U) << link_->State().ErrorDetail;
    unit_->ClearFaults();

    // A store refused three times: the command's whole budget.
    Fault storeRefused = MakeFault(FaultKind::Nack, 0x0C, 1);
    storeRefused.times = 3;
    const int firedBefore = unit_->FaultsFired();
    unit_->InjectFault(storeRefused);
    unit_->ClearCommandLog();
    EXPECT_EQ(link_->RequestStoreByte(0x0175, 5), WaitResult::JobFailed);
    EXPECT_EQ(link_->State().JobResultNumber(), 4);
    EXPECT_EQ(link_->State().ErrorText, "Storing byte <0x0175> - comunication failed...");
    EXPECT_EQ(link_->State().ErrorDetail.find("<NACK "), 0U) << link_->State().ErrorDetail;
    EXPECT_EQ(unit_->FaultsFired() - firedBefore, 3);
    const Bytes codes = Codes(unit_->CommandLog());
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x0C), 3);
    unit_->ClearFaults();

    // A store whose acknowledge is always late fails the same way.
    Fault storeLate = MakeFault(FaultKind::LateAnswer, 0x0C, 1);
    storeLate.times = 1000;
    storeLate.delay = 639ms;
    unit_->InjectFault(storeLate);
    EXPECT_EQ(link_->RequestStoreByte(0x0f09, 7), WaitResult::JobFailed);
    EXPECT_EQ(link_->State().JobResultNumber(), 4);
    EXPECT_EQ(link_->State().ErrorText, "Storing byte <0x0f09> - comunication failed...");
    unit_->ClearFaults();

    // An address beyond the flash is refused by the unit itself (three tries).
    EXPECT_EQ(link_->RequestLoadByte(0x3000).Result, WaitResult::JobFailed);
    EXPECT_EQ(link_->State().JobResultNumber(), 3);
    EXPECT_EQ(link_->State().ErrorText, "Setting address <0x3000> - comunication failed...");
    EXPECT_EQ(link_->State().ErrorDetail.find("<NACK "), 0U) << link_->State().ErrorDetail;
    EXPECT_EQ(link_->RequestLoadByte(0x0174).Result, WaitResult::Succeeded);
}

// Pings lost on their way to the unit between a head read and the download that follows it
// (the keep-alive runs in between): one unanswered ping is pinged again and the download
// runs on the same connection; a retry that goes unanswered too drops it.
TEST_F(RecoveryTest, AKeepAlivePingLostBetweenTheHeadReadAndTheJob) {
    struct Case {
        const char* name;
        int lostPings; // 0xBF bytes the unit does not hear, in a row
        bool dropped;
    };
    const Case cases[] = {
        {"one ping byte lost", 1, false},
        {"a ping and its second byte lost", 2, false},
        {"the retry ping lost too", 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Connect(UnitIdentity::Atmega328());
        const std::uint32_t size = unit_->ApplicationSize();
        const Bytes firmware = Pattern(size, 31);
        unit_->WriteFlash(0, firmware);
        ASSERT_EQ(RunJob([&] { return link_->RequestReadHead(); }), 0);
        unit_->ClearCommandLog();
        Fault lost = MakeFault(FaultKind::Unheard, 0xBF, 1);
        lost.times = c.lostPings;
        unit_->InjectFault(lost);
        // The download is posted while the keep-alive waits for the lost ping's answer, or,
        // when the connection is to drop, once the link has opened it again.
        ASSERT_TRUE(test::WaitFor([&] { return unit_->FaultsFired() > 0; }, 20000));
        if (c.dropped) {
            ASSERT_TRUE(unit_->WaitForLog(
                [](const std::vector<SimulatedUnit::LoggedCommand>& log) {
                    return std::any_of(log.begin(), log.end(),
                                       [](const auto& e) { return e.code == 0x00; });
                },
                20s));
        }
        ASSERT_EQ(RunDownload([&] { return link_->RequestDownload(); }, File("back.hex")), 0)
            << link_->State().ErrorText << " / " << link_->State().ErrorDetail;
        EXPECT_EQ(ReadHexFile(File("back.hex"), size), firmware);
        EXPECT_EQ(unit_->FaultsFired(), c.lostPings);
        // A dropped connection is opened again with command 0x00 before the download runs.
        const Bytes codes = Codes(unit_->CommandLog());
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x00), c.dropped ? 1 : 0);
    }
}

} // namespace
} // namespace tarnwick::jobs_test
