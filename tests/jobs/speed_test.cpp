#include "unit_link.h"

#include "front/decide/ee_range.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace tarnwick::jobs_test {
namespace {

// The rates of the speed codes, written out here: code, baud.
struct RateCase {
    std::uint8_t code;
    long baud;
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.baud;
}

// A unit paced at the line rate that drops every byte sent while the tool's port runs
// another rate than its own: a tool that does not follow the change is not understood.
UnitOptions PacedUnit(const UnitIdentity& identity) {
    UnitOptions options;
    options.identity = identity;
    options.identity.bootloaderVersion = 0x1A; // advanced command set with the high-speed bit
    options.pace = true;
    options.checkLineRate = true;
    return options;
}

class RateTest : public UnitLinkTest, public ::testing::WithParamInterface<RateCase> {
protected:
    void ConnectAtRate(UnitOptions options) {
        Connect(std::move(options));
        LinkTestAccess(*link_).Settings().SpeedCode = GetParam().code;
    }
};

TEST_P(RateTest, IdentifyUploadWithVerifyAndDownload) {
    ConnectAtRate(PacedUnit(UnitIdentity::Atmega8()));
    ASSERT_EQ(RunJob([&] { return link_->RequestReadHead(); }), 0) << link_->State().ErrorText;
    EXPECT_EQ(unit_->LineRate(), GetParam().baud);

    const std::uint32_t size = unit_->ApplicationSize();
    const Bytes image = Pattern(size, 41);
    WriteHexFile(File("fw.hex"), image);
    ASSERT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(File("fw.hex"))); }), 0)
        << link_->State().ErrorText << " / " << link_->State().ErrorDetail;
    EXPECT_EQ(unit_->ReadFlash(0, size), image);
    EXPECT_EQ(Phases().back(), "Finish BOOT");

    ASSERT_EQ(RunDownload([&] { return link_->RequestDownload(); }, File("back.hex")), 0)
        << link_->State().ErrorText << " / " << link_->State().ErrorDetail;
    EXPECT_EQ(ReadHexFile(File("back.hex"), size), image);
    EXPECT_EQ(unit_->LineRate(), GetParam().baud);
    EXPECT_EQ(unit_->BytesGarbled(), 0U);
}

TEST_P(RateTest, EepromJobs) {
    UnitOptions options = PacedUnit(UnitIdentity::Sh7047());
    options.identity.hwKey = 0x3001; // its bootloader reads and writes the EEPROM itself
    options.eepromSize = 0x8000;
    ConnectAtRate(options);
    unit_->WriteEeprom(0, Pattern(0x8000, 19));
    const Bytes data = Pattern(100, 8);
    WriteBinary(File("in.bin"), data);
    ASSERT_EQ(RunJob([&] {
                  return link_->RequestEeUpload(0x0030, 100, ReadEeUploadFile(File("in.bin")));
              }),
              0)
        << link_->State().ErrorText << " / " << link_->State().ErrorDetail;
    EXPECT_EQ(unit_->ReadEeprom(0x30, 100), data);
    ASSERT_EQ(RunDownload([&] { return link_->RequestEeDownload(0x1200, 300); }, File("ee.bin")), 0)
        << link_->State().ErrorText << " / " << link_->State().ErrorDetail;
    EXPECT_EQ(ReadBinary(File("ee.bin")), unit_->ReadEeprom(0x1200, 300));
    EXPECT_EQ(unit_->LineRate(), GetParam().baud);
    EXPECT_EQ(unit_->BytesGarbled(), 0U);
}

INSTANTIATE_TEST_SUITE_P(SpeedCodes, RateTest,
                         ::testing::Values(RateCase{1, 115200}, RateCase{2, 250000},
                                           RateCase{34, 345500}, RateCase{3, 500000},
                                           RateCase{69, 691000}, RateCase{4, 1000000}));

using SpeedTest = UnitLinkTest;

TEST_F(SpeedTest, AUnitWithoutTheHighSpeedBitStaysAt57600) {
    UnitOptions options = PacedUnit(UnitIdentity::Atmega8());
    options.identity.bootloaderVersion = 0x12; // advanced command set, no high-speed bit
    Connect(options);
    LinkTestAccess(*link_).Settings().SpeedCode = 4;
    ASSERT_EQ(RunJob([&] { return link_->RequestReadHead(); }), 0) << link_->State().ErrorText;
    EXPECT_EQ(unit_->LineRate(), 57600);
    const Bytes codes = unit_->CommandCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x02), 0);
}

// The frames a head read sends: with the usual code the speed change is its last frame, as
// it always was; a chosen rate adds one ping after it, the proof of the new rate. Pings the
// link sends between jobs (JobPending 0) are left out.
TEST_F(SpeedTest, OnlyAChosenRateIsProvedByAPingAfterTheChange) {
    constexpr std::uint8_t kPing = 0xBF;
    for (const std::uint8_t code : {std::uint8_t{1}, std::uint8_t{4}}) {
        SCOPED_TRACE(static_cast<int>(code));
        Connect(PacedUnit(UnitIdentity::Atmega8()));
        LinkTestAccess(*link_).Settings().SpeedCode = code;
        std::mutex lock;
        std::vector<std::pair<FrameTraceEvent::Kind, Bytes>> sent;
        link_->SetFrameTrace([&](const FrameTraceEvent& event) {
            if (event.Dir == FrameTraceEvent::Direction::ToUnit && link_->State().JobPending) {
                const std::lock_guard<std::mutex> guard(lock);
                sent.emplace_back(event.What, Bytes(event.Bytes.begin(), event.Bytes.end()));
            }
        });
        ASSERT_EQ(RunJob([&] { return link_->RequestReadHead(); }), 0) << link_->State().ErrorText;
        link_->SetFrameTrace({});
        {
            // Released before the link is stopped: the link traces under its own lock.
            const std::lock_guard<std::mutex> guard(lock);
            ASSERT_GE(sent.size(), 2U);
            const auto& last = sent.back();
            const auto& before = sent.at(sent.size() - 2);
            if (code == 1) {
                EXPECT_EQ(last.first, FrameTraceEvent::Kind::Command);
            } else {
                EXPECT_EQ(last.first, FrameTraceEvent::Kind::Raw);
                EXPECT_EQ(last.second, Bytes{kPing});
                EXPECT_EQ(before.first, FrameTraceEvent::Kind::Command);
            }
        }
        EXPECT_EQ(unit_->LineRate(), code == 1 ? 115200 : 1000000);
        StopUnitAndLink(unit_, link_);
    }
}

// The unit follows the change but cannot serve the rate: the job names the rate, the link
// looks for the unit again at 57600, and finds it once it starts again.
TEST_F(SpeedTest, AUnitSilentAfterTheSwitchFailsTheJobAndIsFoundAgainAfterItsRestart) {
    UnitOptions options = PacedUnit(UnitIdentity::Atmega8());
    options.highestRate = 500000;
    Connect(options);
    LinkTestAccess(*link_).Settings().SpeedCode = 4;
    EXPECT_EQ(RunJob([&] { return link_->RequestReadHead(); }), 1);
    EXPECT_EQ(link_->State().ErrorText,
              "Speed change - no answer at 1000000 baud, choose a lower speed");
    EXPECT_EQ(link_->State().ErrorDetail, "SpeedCode 4");
    EXPECT_EQ(unit_->LineRate(), 1000000);
    EXPECT_EQ(link_->State().Connected, 0);
    // Nothing of an upload was written: the head read ends every job that meets the fault.
    const Bytes codes = unit_->CommandCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x68), 0);

    unit_->PowerOff();
    unit_->PowerOn();
    ASSERT_TRUE(link_->WaitForConnection(10s));
    LinkTestAccess(*link_).Settings().SpeedCode = 3;
    ASSERT_EQ(RunJob([&] { return link_->RequestReadHead(); }), 0) << link_->State().ErrorText;
    EXPECT_EQ(unit_->LineRate(), 500000);
}

// One fault on the speed command of an upload's head read, at the usual code and at a chosen
// rate: the upload still succeeds, at the rate the unit ended up at.
struct SpeedFaultCase {
    const char* name;
    std::uint8_t code;
    SimulatedUnit::FaultKind fault;
    long rateAfter;    // the rate the upload runs at
    int speedCommands; // frames 0x02 the unit received
};

void PrintTo(const SpeedFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class SpeedFaultTest : public UnitLinkTest, public ::testing::WithParamInterface<SpeedFaultCase> {};

TEST_P(SpeedFaultTest, TheUploadSucceedsAtTheRateTheUnitTook) {
    const SpeedFaultCase& c = GetParam();
    Connect(PacedUnit(UnitIdentity::Atmega8()));
    LinkTestAccess(*link_).Settings().SpeedCode = c.code;
    SimulatedUnit::Fault fault;
    fault.kind = c.fault;
    fault.code = 0x02;
    unit_->InjectFault(fault);
    unit_->ClearCommandLog();

    const std::uint32_t size = unit_->ApplicationSize();
    const Bytes image = Pattern(size, 23);
    WriteHexFile(File("fw.hex"), image);
    ASSERT_EQ(RunJob([&] { return link_->RequestUpload(ReadFirmware(File("fw.hex"))); }), 0)
        << link_->State().ErrorText << " / " << link_->State().ErrorDetail;
    EXPECT_EQ(unit_->FaultsFired(), 1);
    EXPECT_EQ(unit_->ReadFlash(0, size), image);
    EXPECT_EQ(Phases().back(), "Finish BOOT");
    EXPECT_EQ(unit_->LineRate(), c.rateAfter);
    const Bytes codes = unit_->CommandCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x02), c.speedCommands);
}

using Kind = SimulatedUnit::FaultKind;

INSTANTIATE_TEST_SUITE_P(
    OneFault, SpeedFaultTest,
    ::testing::Values(
        // Refused: sent again, and the port follows only the acknowledge.
        SpeedFaultCase{"NackAtTheUsualCode", 1, Kind::Nack, 115200, 2},
        SpeedFaultCase{"NackAtAChosenRate", 4, Kind::Nack, 1000000, 2},
        // The acknowledge lost after the unit switched: found at the new rate.
        SpeedFaultCase{"LostAckUnitSwitchedAtTheUsualCode", 1, Kind::DropAnswerByte, 115200, 1},
        SpeedFaultCase{"LostAckUnitSwitchedAtAChosenRate", 4, Kind::DropAnswerByte, 1000000, 1},
        SpeedFaultCase{"DamagedAckUnitSwitchedAtTheUsualCode", 1, Kind::CorruptAnswerByte, 115200,
                       1},
        // The command lost on its way: no acknowledge, the unit found at its old rate.
        SpeedFaultCase{"LostAckUnitStayedAtTheUsualCode", 1, Kind::Unheard, 57600, 1},
        SpeedFaultCase{"LostAckUnitStayedAtAChosenRate", 4, Kind::Unheard, 57600, 1}),
    [](const ::testing::TestParamInfo<SpeedFaultCase>& info) {
        return std::string(info.param.name);
    });

} // namespace
} // namespace tarnwick::jobs_test
