// The link against the simulated unit over a real pseudo-terminal: connect paths,
// keep-alive, stopping, faults and the retries of block and page writes.

#include "link/czutchan.h"
#include "link/link_test_access.h"
#include "platform/app_paths.h"
#include "platform/linux/port_map.h"
#include "tests/support/wait_for.h"
#include "unitsim/simulated_unit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using unitsim::SimulatedUnit;
using unitsim::UnitIdentity;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using FaultKind = SimulatedUnit::FaultKind;

// Each test has a port map of its own, so the number can't meet a real port's entry.
constexpr int kCom = 17;

// Sets the kind and the command code only. The other fields, such as byteIndex, delay and
// occurrence, keep their defaults until a test fills them in.
SimulatedUnit::Fault MakeFault(FaultKind kind, int code) {
    SimulatedUnit::Fault fault;
    fault.kind = kind;
    fault.code = code;
    return fault;
}

using test::kGenerousWaitMs;
using test::WaitFor;

// A link opened on the port of a simulated unit. A test either starts the worker and watches the
// state, or calls ConnectDirectly and sends commands from its own thread with no worker running.
// The port then has one user at a time, which the exchange and its sequence index depend on.
class UnitLinkTest : public ::testing::Test {
protected:
    void SetUp() override { Build(UnitIdentity::Atmega128()); }
    // The link goes before the unit whose port it holds open, and the folder with the port map
    // goes after both.
    void TearDown() override {
        link_.reset();
        unit_.reset();
        fs::remove_all(folder_);
        ::unsetenv("TARNWICK_PORT_DIR");
        ::unsetenv("TARNWICK_CONFIG_DIR");
    }

    // Drops any earlier link and unit first, so it can be called again for another identity. The
    // folder and the variables come before RegisterPort and OpenPort, so that the unit and the
    // link meet in the same map. A failed ASSERT returns from Build only, but gtest takes it as a
    // fatal failure of SetUp and skips the test body.
    void Build(const UnitIdentity& identity) {
        link_.reset();
        unit_.reset();
        // The process id and the test's name keep runs at the same time out of each other's
        // folders.
        folder_ = fs::temp_directory_path() /
                  ("tarnwick-e2e-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_ / "ports");
        ::setenv("TARNWICK_PORT_DIR", (folder_ / "ports").c_str(), 1);
        ::setenv("TARNWICK_CONFIG_DIR", folder_.c_str(), 1);
        SimulatedUnit::Options options;
        options.identity = identity;
        // One announcement every 20 ms for 1000 ms gives the link about 50 chances to hear the
        // unit after power-on.
        options.announceInterval = std::chrono::milliseconds(20);
        options.announceDuration = std::chrono::milliseconds(1000);
        unit_ = std::make_unique<SimulatedUnit>(options);
        // Start and RegisterPort return an error text, and an empty one means success.
        ASSERT_EQ(unit_->Start(), "");
        ASSERT_EQ(unit_->RegisterPort(kCom), "");
        link_ = std::make_unique<CZUTchan>();
        ASSERT_FALSE(link_->OpenPort(kCom)) << link_->State().ErrorText;
        EXPECT_EQ(link_->Port().PortNumber, kCom);
        EXPECT_EQ(link_->Port().PortName, "COM" + std::to_string(kCom));
        EXPECT_EQ(link_->Port().PortDevice, fs::canonical(unit_->DevicePath()));
        // What the head read will set: the unit's memory size and family.
        if (identity.family == unitsim::UnitFamily::Avr) {
            // Tests that send commands directly do no head read, so the values are put in by hand.
            // An AVR's top lies 256 bytes below the end of its flash: 128 KB gives 131072 - 256 =
            // 130816. The other families use the whole flash size and also need their family set.
            LinkTestAccess(*link_).Worker().Unit().Head.MemoryTop =
                static_cast<std::int32_t>(identity.flashSize - 256);
        } else {
            LinkTestAccess(*link_).Worker().Unit().Head.MemoryTop =
                static_cast<std::int32_t>(identity.flashSize);
            LinkTestAccess(*link_).Worker().Unit().Head.Family =
                identity.family == unitsim::UnitFamily::DsPic ? ProcessorFamily::DsPic
                                                              : ProcessorFamily::Sh2;
        }
    }

    // Opens the connection from the test thread, as the worker's poll path does.
    void ConnectDirectly() {
        // The unit is idle and sends no announcement, so the ping has to wake it before the first
        // command. This gives the same order, 0xBF and then 0x00, that the log shows when the
        // worker connects.
        unit_->GoIdle();
        LinkTestAccess(*link_).Port().SetTimeout(kConnectedTimeoutMs);
        ASSERT_EQ(LinkTestAccess(*link_).Port().Ping(), ExchangeResult::Answered)
            << LinkTestAccess(*link_).Port().TraceText();
        ASSERT_EQ(LinkTestAccess(*link_).Worker().Commands().SendCmd(0x00),
                  ExchangeResult::Answered)
            << LinkTestAccess(*link_).Port().TraceText();
    }

    // Reads whatever a fault left on the line, so the next case starts clean.
    void DrainLine() {
        // The pause lets bytes still on their way arrive, and the short timeout then ends the loop
        // at the first read that finds nothing. The timeout is left at kConnectedTimeoutMs
        // whatever it was before, so a caller that wants another value sets it afterwards.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        LinkTestAccess(*link_).Port().SetTimeout(20);
        std::uint8_t byte = 0;
        while (LinkTestAccess(*link_).Port().ReadByte(byte)) {
        }
        LinkTestAccess(*link_).Port().SetTimeout(kConnectedTimeoutMs);
    }

    // Waits for the worker to report the connection and returns false if the time runs out, so
    // callers can assert on it. It has no use without a running worker.
    bool Connects() {
        return WaitFor([&] { return link_->State().Connected == 1; }, kGenerousWaitMs);
    }

    // Bytes rise by 7 and wrap at 256: seed 0x11 gives 0x11, 0x18, 0x1F. As 7 is odd, a value
    // comes back only after 256 bytes, so data shifted by less than that shows up in a comparison.
    Bytes Pattern(std::size_t size, std::uint8_t seed) {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
        }
        return bytes;
    }

    fs::path folder_;
    std::unique_ptr<SimulatedUnit> unit_;
    std::unique_ptr<CZUTchan> link_;
};

TEST_F(UnitLinkTest, APortOfTheMapIsListedWhileTheUnitRuns) {
    auto ports = PresentPorts(PortMapFolder());
    // The folder was made for this test alone, so the unit's entry has to be the only one.
    ASSERT_EQ(ports.size(), 1U);
    EXPECT_EQ(ports[0].Number, kCom);
    EXPECT_EQ(ports[0].Device, fs::canonical(unit_->DevicePath()));
}

TEST_F(UnitLinkTest, UnitPoweredOnIsFoundByItsAnnouncement) {
    ASSERT_EQ(link_->StartWorker(), StartResult::Started);
    // The worker is already listening when the unit comes on, so it can catch the announcements
    // from the first one.
    unit_->PowerOn();
    // Normally taken at once; a machine too busy for the 4 ms connect reads falls back to
    // the poll path, which the announcement's 0xBF has already woken.
    ASSERT_TRUE(Connects());
    ASSERT_TRUE(unit_->WaitForLog([](const auto& log) { return log.size() >= 3; },
                                  std::chrono::milliseconds(kGenerousWaitMs)));
    auto log = unit_->CommandLog();
    EXPECT_EQ(log[0].code, 0xBF);
    EXPECT_EQ(log[1].code, 0x00);
    EXPECT_EQ(link_->StopWorker(), StopResult::Stopped);
}

TEST_F(UnitLinkTest, SilentUnitIsFoundByPolling) {
    unit_->GoIdle();
    ASSERT_EQ(link_->StartWorker(), StartResult::Started);
    ASSERT_TRUE(Connects());
    // The count is read after the connection, so the equality holds only if it stands still once
    // the unit has answered.
    EXPECT_EQ(LinkTestAccess(*link_).Worker().PollCount(),
              200); // the first ping, at the 200th empty poll
    EXPECT_EQ(link_->StopWorker(), StopResult::Stopped);
}

TEST_F(UnitLinkTest, LostUnitIsDroppedAndFoundAgainAfterPowerOn) {
    ASSERT_EQ(link_->StartWorker(), StartResult::Started);
    unit_->PowerOn();
    ASSERT_TRUE(Connects());
    // Set to 0 by hand, so that the -1 checked below can come only from the link dropping the
    // unit.
    LinkTestAccess(*link_).Worker().Unit().Head.HwTableStatus = 0;
    unit_->PowerOff();
    ASSERT_TRUE(WaitFor([&] { return !link_->State().Connected; }, kGenerousWaitMs));
    EXPECT_EQ(link_->Head().HwTableStatus, -1);
    // The sequence goes on across a lost connection: the announcement's first index does
    // not fit, so the unit is taken by the poll path.
    unit_->PowerOn();
    EXPECT_TRUE(Connects());
    EXPECT_EQ(link_->StopWorker(), StopResult::Stopped);
}

TEST_F(UnitLinkTest, StartStopCyclesRestoreTheSavedTimeoutsAndLine) {
    const int before = 11;
    // Set on the serial device itself, beneath the port's own timeout. A connected worker runs
    // with 600, so finding 11 again after the stop shows that the saved value was put back.
    LinkTestAccess(*link_).Port().Serial()->SetReadTimeout(before);
    LineSettings lineBefore;
    ASSERT_TRUE(unit_->ToolLineSettings(lineBefore));
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        // Cleared in each cycle, so the last code checked below, the leave command 0x0F, belongs
        // to this cycle's stop.
        unit_->ClearCommandLog();
        ASSERT_EQ(link_->StartWorker(), StartResult::Started);
        unit_->PowerOn();
        ASSERT_TRUE(Connects());
        EXPECT_EQ(LinkTestAccess(*link_).Port().CurrentTimeout(), 600);
        ASSERT_EQ(link_->StopWorker(), StopResult::Stopped);
        EXPECT_EQ(LinkTestAccess(*link_).Port().Serial()->ReadTimeoutMs(), before);
        LineSettings lineAfter;
        ASSERT_TRUE(unit_->ToolLineSettings(lineAfter));
        EXPECT_EQ(lineAfter, lineBefore);
        Bytes codes = unit_->CommandCodes();
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.back(), 0x0F);
    }
}

TEST_F(UnitLinkTest, SpeedChangeIsUndoneByStop) {
    unit_->GoIdle();
    ASSERT_EQ(link_->StartWorker(), StartResult::Started);
    ASSERT_TRUE(Connects());
    ASSERT_EQ(link_->StopWorker(), StopResult::Stopped);
    // The worker has ended and the port is back at its opening rate, so the test thread can use
    // the port alone and start a speed change from a known rate.
    ASSERT_EQ(LinkTestAccess(*link_).Port().Serial()->Rate(), CZUTchan::kOpenBaud);
    // Before a connection opens the link takes answers as they come: what the stop left on
    // the line (the answer of an exchange it cut short, the leave's acknowledge when a slow
    // unit sent it late) is read out once the unit has answered the leave.
    ASSERT_TRUE(unit_->WaitForAnswers(
        [](const auto& log) { return !log.empty() && log.back().code == 0x0F; },
        std::chrono::milliseconds(kGenerousWaitMs)));
    DrainLine();

    // Speed code 1 from the test thread (the head read does this on the worker).
    unit_->GoIdle();
    LinkTestAccess(*link_).Port().SetTimeout(600);
    ASSERT_EQ(LinkTestAccess(*link_).Port().Ping(), ExchangeResult::Answered);
    // LineRate below shows the unit's side only. The ping after it is needed to show that the port
    // has followed, since an answer comes through only when both ends run at the same rate.
    ASSERT_EQ(LinkTestAccess(*link_).Worker().Commands().ChangeSpeed(1),
              SpeedChangeResult::Switched);
    EXPECT_EQ(unit_->LineRate(), 115200);
    ASSERT_EQ(LinkTestAccess(*link_).Port().Ping(), ExchangeResult::Answered)
        << LinkTestAccess(*link_).Port().TraceText(); // both sides now at 115200
}

TEST_F(UnitLinkTest, StopDuringAPendingJobBreaksIt) {
    ASSERT_EQ(link_->StartWorker(), StartResult::Started); // the unit stays off: the job waits
    // An empty file would end the job with a text of its own once its first step ran. The
    // broken-process text below therefore also shows that the job was still waiting for a unit.
    ASSERT_EQ(link_->RequestUpload(FirmwareFile{}), PostResult::Posted);
    // Gives the worker time to take the job up, so the stop meets a waiting job and not one just
    // posted.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto start = Clock::now();
    ASSERT_EQ(link_->StopWorker(), StopResult::Stopped);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(CZUTchan::kStopDeadlineMs + 700));
    EXPECT_EQ(link_->State().JobResultNumber(), -1);
    EXPECT_EQ(link_->State().JobPending, false);
    EXPECT_EQ(link_->State().ErrorDetail, "Running process broken");
}

TEST_F(UnitLinkTest, StopWhileTheUnitFailsMidExchangeKeepsTheDeadline) {
    ASSERT_EQ(link_->StartWorker(), StartResult::Started);
    unit_->PowerOn();
    ASSERT_TRUE(Connects());
    SimulatedUnit::Fault late;
    late.kind = FaultKind::LateAnswer;
    late.delay = std::chrono::milliseconds(2000);
    // Repeated often enough to last through the whole test, so tries made after the first one meet
    // the delay as well.
    late.times = 1000;
    unit_->InjectFault(late);
    // Time for the worker to get into an exchange whose answer is held back for 2 seconds. The
    // stop then has to cut that wait short, and here the deadline is tested with no allowance on
    // top.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto start = Clock::now();
    EXPECT_EQ(link_->StopWorker(), StopResult::Stopped);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(CZUTchan::kStopDeadlineMs));
}

TEST_F(UnitLinkTest, UnitVanishingMidAnswerLeavesAStoppableLink) {
    ASSERT_EQ(link_->StartWorker(), StartResult::Started);
    unit_->PowerOn();
    ASSERT_TRUE(Connects());
    SimulatedUnit::Fault vanish;
    vanish.kind = FaultKind::Disappear;
    // The idle cycle sends this command by itself, so the fault strikes without a job being
    // posted. The unit goes away partway through its answer, and both the stop and the close still
    // have to succeed on a device that is gone.
    vanish.code = 0x0D; // the monitored-byte read of the idle cycle
    vanish.byteIndex = 3;
    unit_->InjectFault(vanish);
    ASSERT_TRUE(WaitFor([&] { return !link_->State().Connected; }, kGenerousWaitMs));
    EXPECT_TRUE(LinkTestAccess(*link_).Port().Serial()->Vanished());
    EXPECT_EQ(link_->StopWorker(), StopResult::Stopped);
    EXPECT_EQ(link_->ClosePort(), StopResult::Stopped);
}

TEST_F(UnitLinkTest, ExchangesSurviveCorruptionGarbageAndNacks) {
    ConnectDirectly();
    struct Case {
        const char* name;
        SimulatedUnit::Fault fault;
    };
    // The faults are tied to 0x19, the command of the block read below, so no other exchange sets
    // them off.
    SimulatedUnit::Fault corrupt = MakeFault(FaultKind::CorruptAnswerByte, 0x19);
    corrupt.byteIndex = 5;
    SimulatedUnit::Fault drop = MakeFault(FaultKind::DropAnswerByte, 0x19);
    drop.byteIndex = 3;
    SimulatedUnit::Fault nack = MakeFault(FaultKind::Nack, 0x19);
    SimulatedUnit::Fault garbage = MakeFault(FaultKind::Garbage, 0x19);
    // Both bytes have bit 7 clear, so neither can pass for an acknowledge byte.
    garbage.garbage = Bytes{0x13, 0x37};
    const Case cases[] = {
        {"corrupt", corrupt}, {"drop", drop}, {"nack", nack}, {"garbage", garbage}};
    // Taken straight from the unit's memory and not over the line, so the expected bytes are
    // untouched by the faults.
    Bytes flash = unit_->ReadFlash(0x100, 16);
    for (const auto& c : cases) {
        unit_->ClearFaults();
        const int fired = unit_->FaultsFired(); // counts across injections
        unit_->InjectFault(c.fault);
        EXPECT_EQ(LinkTestAccess(*link_).Worker().Commands().ReadBlock(0x100, 16),
                  ExchangeResult::Answered)
            << c.name << " " << LinkTestAccess(*link_).Port().TraceText();
        EXPECT_THAT(Bytes(LinkTestAccess(*link_).Port().RxData().begin(),
                          LinkTestAccess(*link_).Port().RxData().begin() + 16),
                    ElementsAreArray(flash))
            << c.name;
        // Without this check a fault that did not strike would pass as one that was survived. The
        // counter runs on across the cases, hence the comparison with the value taken before.
        EXPECT_EQ(unit_->FaultsFired(), fired + 1) << c.name;
        DrainLine();
    }
}

TEST_F(UnitLinkTest, SequenceIndexWrapsWithTheUnit) {
    ConnectDirectly();
    // The unit's index runs from 1 to 15 and then goes on at 2, a cycle of 14, so 40 commands take
    // it past the wrap at least twice.
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(LinkTestAccess(*link_).Worker().Commands().SendCmd(i % 2 == 0 ? 0x00 : 0x03),
                  ExchangeResult::Answered)
            << i << " " << LinkTestAccess(*link_).Port().TraceText();
        // A retry could hide a wrong index behind a good result, so the trace is searched as well.
        EXPECT_EQ(LinkTestAccess(*link_).Port().TraceText().find("index error"), std::string::npos)
            << LinkTestAccess(*link_).Port().TraceText();
    }
}

// A block write whose 0x68 was carried out but whose acknowledge got lost must not
// program the page with its neighbour's bytes: the block's page holds exactly the old
// bytes around the block afterwards, and the next page is untouched.
TEST_F(UnitLinkTest, LostAcknowledgeOfABlockWriteNeverCorruptsItsPage) {
    ConnectDirectly();
    const std::uint32_t page = unit_->Identity().pageSize;
    struct Case {
        const char* name;
        SimulatedUnit::Fault fault;
        std::uint32_t address;
        std::size_t count;
    };
    SimulatedUnit::Fault drop = MakeFault(FaultKind::DropAnswerByte, 0x68);
    SimulatedUnit::Fault corrupt = MakeFault(FaultKind::CorruptAnswerByte, 0x68);
    corrupt.value = 0x40;
    SimulatedUnit::Fault late = MakeFault(FaultKind::LateAnswer, 0x68);
    late.delay = std::chrono::milliseconds(700);
    const std::uint32_t info = unit_->InfoAddress();
    const Case cases[] = {
        // The information block of the finish step, at the end of the application area.
        {"info block, ack dropped", drop, info, 48},
        {"info block, ack corrupted", corrupt, info, 48},
        {"info block, ack late", late, info, 48},
        // The last partial page of an upload: its first bytes.
        {"partial page, ack dropped", drop, 5 * page, 100},
        {"partial page, ack corrupted", corrupt, 6 * page, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Integer division rounds the address down to its page: with 256-byte pages, 0x1234 would
        // give 0x1200.
        const std::uint32_t pageStart = c.address / page * page;
        const std::size_t twoPages = 2 * std::size_t{page};
        // Both pages are filled directly in the unit's memory. The second page is there to show a
        // write that runs past the block's own page.
        unit_->WriteFlash(pageStart, Pattern(twoPages, static_cast<std::uint8_t>(c.address)));
        Bytes before = unit_->ReadFlash(pageStart, twoPages);
        Bytes block = Pattern(c.count, 0xA0);
        unit_->ClearFaults();
        const int fired = unit_->FaultsFired(); // counts across injections
        unit_->InjectFault(c.fault);
        ASSERT_EQ(LinkTestAccess(*link_).Worker().Commands().WriteBlock(c.address, block),
                  ExchangeResult::Answered)
            << LinkTestAccess(*link_).Port().TraceText();
        EXPECT_EQ(unit_->FaultsFired(), fired + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(700)); // a late answer lands
        DrainLine();

        Bytes expected = before;
        // The block is laid over the old bytes at its offset in the page; everything else in the
        // two pages has to stay as it was.
        std::copy(block.begin(), block.end(), expected.begin() + (c.address - pageStart));
        EXPECT_THAT(unit_->ReadFlash(pageStart, twoPages), ElementsAreArray(expected));
    }
}

TEST_F(UnitLinkTest, BlockWriteOnACleanLineSendsTheDesignedFrames) {
    ConnectDirectly();
    unit_->ClearCommandLog();
    const Bytes block{1, 2, 3, 4, 5};
    ASSERT_EQ(LinkTestAccess(*link_).Worker().Commands().WriteBlock(0x1234, block),
              ExchangeResult::Answered);
    auto log = unit_->CommandLog();
    // The address goes out twice, once ahead of 0x10 and again ahead of 0x68. A clean line needs
    // no retry, so exactly four frames are expected.
    ASSERT_EQ(log.size(), 4U);
    // Low byte first, so 0x1234 travels as 34 12 00.
    const Bytes address{0x34, 0x12, 0x00}; // 3 bytes: the unit has 128 KB of flash
    EXPECT_EQ(log[0].code, 0x04);
    EXPECT_THAT(log[0].data, ElementsAreArray(address));
    EXPECT_EQ(log[1].code, 0x10);
    EXPECT_EQ(log[2].code, 0x04);
    EXPECT_THAT(log[2].data, ElementsAreArray(address));
    EXPECT_EQ(log[3].code, 0x68);
    EXPECT_THAT(log[3].data, ElementsAreArray(block));
    EXPECT_THAT(unit_->ReadFlash(0x1234, 5), ElementsAreArray(block));
}

TEST_F(UnitLinkTest, PageWritesWithALostAcknowledgeProgramEveryPageOnce) {
    ConnectDirectly();
    const std::size_t page = unit_->Identity().pageSize;
    Bytes image = Pattern(4 * page, 0x11);
    SimulatedUnit::Fault drop = MakeFault(FaultKind::DropAnswerByte, 0x68);
    // The first 0x68 goes through undisturbed and the second loses a byte of its answer, so the
    // fault falls within the run of pages and not at its start.
    drop.occurrence = 2;
    unit_->InjectFault(drop);
    // -1 says that no page was written before. After each page it holds that page's end, which is
    // the next page's address: with 256-byte pages 256, 512, 768 and 1024.
    std::int64_t prevEnd = -1;
    for (std::size_t p = 0; p < 4; ++p) {
        const auto address = static_cast<std::uint32_t>(p * page);
        ASSERT_EQ(
            LinkTestAccess(*link_).Worker().Commands().WritePage(
                address, prevEnd, std::span<const std::uint8_t>(image).subspan(p * page, page)),
            ExchangeResult::Answered)
            << LinkTestAccess(*link_).Port().TraceText();
        prevEnd = address + page;
    }
    // The unit is new in this test and nothing was injected earlier, so the count can be compared
    // with 1 directly.
    EXPECT_EQ(unit_->FaultsFired(), 1);
    EXPECT_THAT(unit_->ReadFlash(0, 4 * page), ElementsAreArray(image));
}

// The same link and helpers over a dsPIC unit; Build sets the family and memory top that go with
// the identity.
class DsPicLinkTest : public UnitLinkTest {
protected:
    void SetUp() override { Build(UnitIdentity::DsPic30F4011()); }
};

TEST_F(DsPicLinkTest, FirstPageIsWrittenInSixCommands) {
    ConnectDirectly();
    unit_->ClearCommandLog();
    const std::size_t page = unit_->Identity().pageSize;
    Bytes first = Pattern(page, 0x33);
    ASSERT_EQ(LinkTestAccess(*link_).Worker().Commands().WritePage(0, -1, first),
              ExchangeResult::Answered)
        << LinkTestAccess(*link_).Port().TraceText();
    // Each of 0x10, 0x08 and 0x60 is preceded by an address command of its own, which makes the
    // six.
    EXPECT_THAT(unit_->CommandCodes(), ElementsAreArray(Bytes{0x04, 0x10, 0x04, 0x08, 0x04, 0x60}));
    // The comparison leaves out the first 8 bytes of the page, so the test says nothing about what
    // the unit holds there.
    Bytes flash = unit_->ReadFlash(0, page);
    EXPECT_THAT(Bytes(flash.begin() + 8, flash.end()),
                ElementsAreArray(Bytes(first.begin() + 8, first.end())));
}

// The same again over an SH-2 unit, where the family decides how wide an address is.
class Sh2LinkTest : public UnitLinkTest {
protected:
    void SetUp() override { Build(UnitIdentity::Sh7047()); }
};

TEST_F(Sh2LinkTest, AddressesTravelInFourBytes) {
    ConnectDirectly();
    unit_->ClearCommandLog();
    ASSERT_EQ(LinkTestAccess(*link_).Worker().Commands().ReadBlock(0x1F00, 4),
              ExchangeResult::Answered)
        << LinkTestAccess(*link_).Port().TraceText();
    auto log = unit_->CommandLog();
    ASSERT_GE(log.size(), 1U);
    // Low byte first as on the AVR, but a byte longer: 0x1F00 becomes 00 1F 00 00. Only the first
    // frame is looked at here, as it carries the address; the bytes that came back are compared
    // with the flash below.
    EXPECT_THAT(log[0].data, ElementsAreArray(Bytes{0x00, 0x1F, 0x00, 0x00}));
    EXPECT_THAT(Bytes(LinkTestAccess(*link_).Port().RxData().begin(),
                      LinkTestAccess(*link_).Port().RxData().begin() + 4),
                ElementsAreArray(unit_->ReadFlash(0x1F00, 4)));
}

} // namespace
} // namespace tarnwick::testing
