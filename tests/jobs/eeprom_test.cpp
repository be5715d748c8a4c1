#include "unit_link.h"

#include "front/decide/ee_range.h"

#include <algorithm>

namespace tarnwick::jobs_test {
namespace {

class EepromTest : public UnitLinkTest {
protected:
    // An ATmega128 unit (two-wire interface registers at 0x70-0x74) with the given key.
    void ConnectTwoWire(std::uint16_t key, std::uint8_t pullups) {
        // Key and pull-up mask are passed as a pair: the tests expect 0x1001 with 0x03 to give
        // mode 1, and 0x1050 with 0x30 to give mode 2.
        UnitOptions options;
        options.identity = UnitIdentity::Atmega128();
        options.identity.hwKey = key;
        options.eepromPullupMask = pullups;
        Connect(options);
        unit_->WriteEeprom(0, Pattern(0x4000, 17));
    }
    // An SH-2 unit whose bootloader reads and writes its EEPROM itself.
    void ConnectDirect() {
        UnitOptions options;
        options.identity = UnitIdentity::Sh7047();
        // This key is expected to give mode 255, in which the link sends direct EEPROM commands.
        options.identity.hwKey = 0x3001;
        options.eepromSize = 0x8000;
        Connect(options);
        unit_->WriteEeprom(0, Pattern(0x8000, 19));
    }
    // Two-wire control values stored into TWCR (0x74 on the ATmega128).
    Bytes ControlValues() const {
        Bytes values;
        // The log is replayed in order: 0x04 sets the address and a one-byte 0x0C stores there.
        // The address has to be kept between entries because the store itself doesn't carry one.
        std::uint32_t address = 0;
        for (const auto& e : unit_->CommandLog()) {
            if (e.code == 0x04 && !e.data.empty()) {
                // The low byte comes first, and a one-byte address has a high byte of 0.
                address = e.data[0] | (e.data.size() > 1 ? e.data[1] << 8 : 0);
            } else if (e.code == 0x0C && e.data.size() == 1 && address == 0x74) {
                values.push_back(e.data[0]);
            }
        }
        return values;
    }
    // Frames of a direct EEPROM command (the monitored-byte load 0x0D has one data byte).
    std::vector<Bytes> FramesOf(std::uint8_t code) const {
        std::vector<Bytes> frames;
        for (const auto& e : unit_->CommandLog()) {
            // A direct frame starts with two address bytes and a count. The length test is needed
            // because 0x0C with a single byte is the register store that ControlValues collects.
            if (e.code == code && e.data.size() >= 3) {
                frames.push_back(e.data);
            }
        }
        return frames;
    }
};

TEST_F(EepromTest, TwoWireDownloadOfTheWholeEeprom) {
    ConnectTwoWire(0x1001, 0x03);
    const std::filesystem::path file = File("ee.bin");
    // The whole 16 KiB passes through the two-wire registers, so this job gets its own long time
    // limit.
    ASSERT_EQ(RunDownload([&] { return link_->RequestEeDownload(0, 0x4000); }, file, 600s), 0)
        << link_->State().ErrorText << " / " << link_->State().ErrorDetail;
    // The job reads the head again before it transfers, and the file is stored only after the
    // download phase.
    EXPECT_EQ(Phases(), (std::vector<std::string>{"Read Head", "Downloading EE <0x0000-0x3fff>",
                                                  "Store BIN"}));
    const Bytes bytes = ReadBinary(file);
    EXPECT_EQ(bytes.size(), 16384U);
    EXPECT_EQ(bytes, unit_->ReadEeprom(0, 0x4000));
    EXPECT_EQ(link_->UnitEeInfo().EeMode, 1);
    EXPECT_EQ(link_->UnitEeInfo().EeSize, 0x4000);
}

TEST_F(EepromTest, TwoWireUploadIsWrittenPageByPage) {
    ConnectTwoWire(0x1050, 0x30);
    const Bytes data = Pattern(40, 5);
    WriteBinary(File("in.bin"), data);
    const Bytes before = unit_->ReadEeprom(0, 0x100);
    ASSERT_EQ(RunJob([&] {
                  return link_->RequestEeUpload(0x0030, 40, ReadEeUploadFile(File("in.bin")));
              }),
              0)
        << link_->State().ErrorText << " / " << link_->State().ErrorDetail;
    // Comparing the whole first 0x100 bytes also shows that the neighbours of 0x0030-0x0057 kept
    // their values.
    Bytes expected = before;
    std::copy(data.begin(), data.end(), expected.begin() + 0x30);
    EXPECT_EQ(unit_->ReadEeprom(0, 0x100), expected);
    // 16 bytes to 0x0030-0x003F, then 24 from 0x0040: two stop conditions that start a write.
    const Bytes control = ControlValues();
    // Each value must appear once per page span. Writing byte by byte, or in one piece across
    // 0x0040, would change the counts.
    EXPECT_EQ(std::count(control.begin(), control.end(), 0x94), 2);
    EXPECT_EQ(std::count(control.begin(), control.end(), 0xE4), 2);
    EXPECT_EQ(link_->UnitEeInfo().EeMode, 2);
}

TEST_F(EepromTest, UploadFileShorterOrLongerThanTheRange) {
    ConnectTwoWire(0x1001, 0x03);
    const Bytes before = unit_->ReadEeprom(0, 0x200);
    WriteBinary(File("short.bin"), Bytes(10, 0x11));
    ASSERT_EQ(RunJob([&] {
                  return link_->RequestEeUpload(0x100, 64, ReadEeUploadFile(File("short.bin")));
              }),
              0);
    WriteBinary(File("long.bin"), Bytes(100, 0x22));
    ASSERT_EQ(RunJob([&] {
                  return link_->RequestEeUpload(0x180, 20, ReadEeUploadFile(File("long.bin")));
              }),
              0);
    // The short file changes 10 of 64 bytes and the rest of that range stays as it was. The long
    // file stops after 20 bytes, so its other 80 never reach the unit.
    Bytes expected = before;
    std::fill_n(expected.begin() + 0x100, 10, 0x11);
    std::fill_n(expected.begin() + 0x180, 20, 0x22);
    EXPECT_EQ(unit_->ReadEeprom(0, 0x200), expected);
}

TEST_F(EepromTest, UploadOfNothingSucceedsWithoutWriting) {
    ConnectTwoWire(0x1001, 0x03);
    WriteBinary(File("in.bin"), Bytes(64, 0x33));
    // Clearing the log leaves only this job's commands to be counted.
    unit_->ClearCommandLog();
    // In two-wire mode an empty range is a success; direct mode reports it as a failure, as a
    // later test shows.
    EXPECT_EQ(
        RunJob([&] { return link_->RequestEeUpload(0x10, 0, ReadEeUploadFile(File("in.bin"))); }),
        0);
    const Bytes control = ControlValues();
    EXPECT_EQ(std::count(control.begin(), control.end(), 0x94), 0);
}

TEST_F(EepromTest, DirectModeReadsInPiecesOf32Bytes) {
    ConnectDirect();
    ASSERT_EQ(RunDownload([&] { return link_->RequestEeDownload(0x1234, 70); }, File("ee.bin")), 0)
        << link_->State().ErrorText << " / " << link_->State().ErrorDetail;
    EXPECT_EQ(link_->UnitEeInfo().EeMode, 255);
    EXPECT_EQ(ReadBinary(File("ee.bin")), unit_->ReadEeprom(0x1234, 70));
    const std::vector<Bytes> reads = FramesOf(0x0D);
    ASSERT_EQ(reads.size(), 3U);
    // Pieces are counted from the start address, not from page boundaries: 0x1234, 0x1254 and
    // 0x1274, with 32 + 32 + 6 = 70 bytes. The first one crosses 0x1240, which a write would not
    // do.
    EXPECT_EQ(reads[0], (Bytes{0x34, 0x12, 32}));
    EXPECT_EQ(reads[1], (Bytes{0x54, 0x12, 32}));
    EXPECT_EQ(reads[2], (Bytes{0x74, 0x12, 6}));
}

TEST_F(EepromTest, DirectModeWritesUpToAPageEach) {
    ConnectDirect();
    const Bytes data = Pattern(100, 8);
    WriteBinary(File("in.bin"), data);
    ASSERT_EQ(RunJob([&] {
                  return link_->RequestEeUpload(0x0030, 100, ReadEeUploadFile(File("in.bin")));
              }),
              0)
        << link_->State().ErrorDetail;
    EXPECT_EQ(unit_->ReadEeprom(0x30, 100), data);
    const std::vector<Bytes> writes = FramesOf(0x0C);
    ASSERT_EQ(writes.size(), 3U);
    // Only address and count are compared here; the data was checked in the EEPROM above. The 100
    // bytes split into 16 up to 0x0040, a full page of 64, and 20 from 0x0080.
    EXPECT_EQ(Bytes(writes[0].begin(), writes[0].begin() + 3), (Bytes{0x30, 0x00, 16}));
    EXPECT_EQ(Bytes(writes[1].begin(), writes[1].begin() + 3), (Bytes{0x40, 0x00, 64}));
    EXPECT_EQ(Bytes(writes[2].begin(), writes[2].begin() + 3), (Bytes{0x80, 0x00, 20}));
}

TEST_F(EepromTest, DirectModeUploadOfCountZeroFails) {
    ConnectDirect();
    WriteBinary(File("in.bin"), Bytes(10, 1));
    // Result 2 is a failed job, although the file itself could be read.
    EXPECT_EQ(
        RunJob([&] { return link_->RequestEeUpload(0x10, 0, ReadEeUploadFile(File("in.bin"))); }),
        2);
    EXPECT_EQ(link_->State().ErrorText, "Uploading EE - comunication failed...");
}

TEST_F(EepromTest, UnitWithoutTransfersFailsAfterFourTries) {
    UnitOptions options;
    options.identity = UnitIdentity::Atmega128();
    options.identity.hwKey = 0x1001;
    Connect(options);
    Bytes info(48, 0xFF);
    info[47] = 0x00; // boot flag defect: FirmwareState 1
    // The information is changed after Connect and still takes effect, because the job reads the
    // head anew. The defect takes away the EEPROM capability even though the key itself allows
    // transfers.
    unit_->SetFirmwareInfo(info);
    EXPECT_EQ(RunDownload([&] { return link_->RequestEeDownload(0, 16); }, File("ee.bin")), 2);
    EXPECT_EQ(link_->State().ErrorText, "Downloading EE - comunication failed...");
    EXPECT_EQ(link_->UnitEeInfo().EeCapability, 0);
    // A failed download must not leave an empty or partial file behind.
    EXPECT_FALSE(std::filesystem::exists(File("ee.bin")));
}

TEST_F(EepromTest, FileErrors) {
    ConnectTwoWire(0x1001, 0x03);
    // The missing file doesn't stop the request from being made; the failure comes out as the
    // job's result and error text.
    EXPECT_EQ(RunJob([&] {
                  return link_->RequestEeUpload(0, 16, ReadEeUploadFile(File("missing.bin")));
              }),
              2);
    EXPECT_EQ(link_->State().ErrorText, "Loading BIN file - failed...");
    EXPECT_EQ(link_->State().ErrorDetail, "can't open file");
    const std::filesystem::path target = File("no-folder") / "ee.bin";
    EXPECT_EQ(RunDownload([&] { return link_->RequestEeDownload(0, 16); }, target), 2);
    // The transfer works here and only storing fails, so the error is found in Saved() rather than
    // in the link's state.
    EXPECT_EQ(Saved().ErrorText, "Storing BIN file - storing failed...");
    EXPECT_EQ(Saved().ErrorDetail, "can't open file");
}

} // namespace
} // namespace tarnwick::jobs_test
