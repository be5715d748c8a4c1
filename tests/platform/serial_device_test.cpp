#include "platform/linux/serial_errno.h"
#include "platform/linux/serial_termios2.h"
#include "platform/memory_pipe.h"
#include "platform/serial_device.h"
#include "platform/serial_port.h"
#include "tests/support/raw_pty.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace tarnwick::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Returns null after recording a test failure when the open fails, so callers assert the result
// before using it. ReleaseHolder is called only once the port itself has the slave side open.
std::unique_ptr<SerialPort> OpenPty(RawPty& pty, int baud = 57600) {
    SerialError error;
    auto transport = OpenSerialDevice(pty.SlavePath(), baud, error);
    EXPECT_TRUE(transport) << error.Reason;
    if (!transport) {
        return nullptr;
    }
    pty.ReleaseHolder();
    return std::make_unique<SerialPort>(std::move(transport), pty.SlavePath());
}

// The line settings of the port's device, read through the other side of the
// pseudo-terminal (which shares them): the port keeps its own record to itself.
LineSettings LineOf(const RawPty& pty) {
    LineSettings line;
    EXPECT_TRUE(ReadLineSettings(pty.Master(), line));
    return line;
}

TEST(SerialErrorKind, ErrnoValuesMapToKinds) {
    // Several errno values share a kind: EIO, ENXIO and ENODEV all count as Gone. ENOMEM stands
    // for the values without a kind of their own, which fall to Other.
    const std::pair<int, SerialErrorKind> cases[] = {
        {0, SerialErrorKind::None},
        {ENOENT, SerialErrorKind::NotFound},
        {EBUSY, SerialErrorKind::Busy},
        {EACCES, SerialErrorKind::AccessDenied},
        {EPERM, SerialErrorKind::AccessDenied},
        {ENOTTY, SerialErrorKind::NotSerial},
        {EIO, SerialErrorKind::Gone},
        {ENXIO, SerialErrorKind::Gone},
        {ENODEV, SerialErrorKind::Gone},
        {EINTR, SerialErrorKind::Interrupted},
        {EAGAIN, SerialErrorKind::WouldBlock},
        {ENOMEM, SerialErrorKind::Other},
    };
    for (auto [value, kind] : cases) {
        EXPECT_EQ(SerialErrorKindOf(value), kind) << value;
    }
}

TEST(SerialDevice, OpenRefusesWhatIsNotAFreeSerialDevice) {
    SerialError error;
    EXPECT_FALSE(OpenSerialDevice("/nonexistent/ttyUSB9", 57600, error));
    EXPECT_EQ(error.Kind, SerialErrorKind::NotFound);
    EXPECT_FALSE(error.Reason.empty());
    // This path exists, unlike the one before, but it is no terminal, so the refusal must have a
    // different kind.
    EXPECT_FALSE(OpenSerialDevice("/dev/null", 57600, error));
    EXPECT_EQ(error.Kind, SerialErrorKind::NotSerial);

    RawPty pty;
    auto first = OpenSerialDevice(pty.SlavePath(), 57600, error);
    ASSERT_TRUE(first);
    // While first is alive the same path must be refused, or two users could mix their bytes on
    // one line. Destroying first has to free the device, which the last open proves.
    EXPECT_FALSE(OpenSerialDevice(pty.SlavePath(), 57600, error));
    EXPECT_EQ(error.Kind, SerialErrorKind::Busy);
    first.reset();
    EXPECT_TRUE(OpenSerialDevice(pty.SlavePath(), 57600, error)) << error.Reason;
}

TEST(SerialDevice, LineIsRaw8N1WithoutFlowControlAtEveryRate) {
    RawPty pty;
    auto port = OpenPty(pty);
    ASSERT_TRUE(port);
    for (int baud : {57600, 115200, 250000, 345500, 500000, 691000, 1000000}) {
        ASSERT_TRUE(port->SetRate(baud)) << baud;
        const LineSettings line = LineOf(pty);
        EXPECT_EQ(LineSettingsBaud(line), baud);
        EXPECT_EQ(port->Rate(), baud);
        EXPECT_EQ(line.ControlFlags & CSIZE, static_cast<unsigned>(CS8)) << baud;
        EXPECT_EQ(line.ControlFlags & (PARENB | CSTOPB | CRTSCTS), 0U) << baud;
        EXPECT_EQ(line.InputFlags & (IXON | IXOFF | ICRNL | ISTRIP), 0U) << baud;
        EXPECT_EQ(line.OutputFlags & OPOST, 0U) << baud;
        EXPECT_EQ(line.LocalFlags & (ICANON | ECHO | ISIG), 0U) << baud;
    }
}

TEST(SerialDevice, TryingARateLeavesTheLineAsItWas) {
    RawPty pty;
    auto port = OpenPty(pty);
    ASSERT_TRUE(port);
    const LineSettings before = LineOf(pty);
    for (int baud : {115200, 345500, 1000000}) {
        EXPECT_TRUE(port->CanRunRate(baud)) << baud;
        EXPECT_EQ(LineOf(pty), before) << baud;
    }
    EXPECT_FALSE(port->CanRunRate(0));
}

TEST(MemoryPipe, RefusesRatesAboveItsHighest) {
    auto [near, far] = MakeMemoryPipe(500000);
    SerialPort port(std::move(near), "pipe");
    EXPECT_TRUE(port.CanRunRate(500000));
    EXPECT_FALSE(port.CanRunRate(691000));
    EXPECT_FALSE(port.SetRate(1000000));
    ASSERT_TRUE(port.SetRate(250000));
    EXPECT_EQ(port.Rate(), 250000);
}

TEST(SerialDevice, SavedLineSettingsComeBackWithACustomRate) {
    RawPty pty;
    auto port = OpenPty(pty, 345500);
    ASSERT_TRUE(port);
    EXPECT_FALSE(port->RestoreLine()); // nothing kept yet
    const LineSettings saved = LineOf(pty);
    ASSERT_TRUE(port->KeepLine());
    ASSERT_TRUE(port->SetRate(115200));
    const LineSettings changed = LineOf(pty);
    EXPECT_NE(changed, saved);
    // Another setting than the rate, changed behind the port's back, comes back too.
    LineSettings echoing = changed;
    echoing.LocalFlags |= ECHO;
    ASSERT_TRUE(WriteLineSettings(pty.Master(), echoing));
    ASSERT_TRUE(port->RestoreLine());
    const LineSettings back = LineOf(pty);
    EXPECT_EQ(back, saved);
    EXPECT_EQ(LineSettingsBaud(back), 345500);
    EXPECT_EQ(port->Rate(), 345500);
}

TEST(SerialDevice, BytesPassBothWaysUnchanged) {
    RawPty pty;
    auto port = OpenPty(pty);
    ASSERT_TRUE(port);
    port->SetReadTimeout(200);
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<std::uint8_t>(i);
    }
    EXPECT_EQ(port->Write(all), all.size());
    EXPECT_EQ(pty.Receive(256), all);
    pty.Send(all);
    Bytes got;
    std::uint8_t byte = 0;
    while (got.size() < all.size() && port->ReadByte(byte) == 1) {
        got.push_back(byte);
    }
    EXPECT_EQ(got, all);
}

TEST(SerialDevice, DrainReturnsOnceTheBytesHaveLeft) {
    RawPty pty;
    SerialError error;
    auto line = OpenSerialDevice(pty.SlavePath(), 57600, error);
    ASSERT_TRUE(line) << error.Reason;
    pty.ReleaseHolder();
    const Bytes bytes{0x55, 0xAA, 0x0F};
    ASSERT_EQ(line->Write(bytes, SerialPort::kWriteStallMs), bytes.size());
    const auto before = line->SystemCalls();
    EXPECT_TRUE(line->Drain());
    EXPECT_EQ(line->SystemCalls(), before + 1);
    EXPECT_EQ(pty.Receive(bytes.size()), bytes);

    auto [near, far] = MakeMemoryPipe();
    ASSERT_EQ(near->Write(bytes, 0), bytes.size());
    EXPECT_TRUE(near->Drain());
}

TEST(SerialDevice, WaitingBytesCostNoSystemCallEach) {
    RawPty pty;
    auto port = OpenPty(pty);
    ASSERT_TRUE(port);
    port->SetReadTimeout(200);
    pty.Send(Bytes(261, 0x5A));
    // Counted once all of them wait at the port, so that none is read by a second wait.
    ASSERT_TRUE(test::WaitFor([&] { return pty.WaitingAtSlave() >= 261; }, test::kGenerousWaitMs));
    const auto before = port->SystemCalls();
    std::uint8_t byte = 0;
    for (int i = 0; i < 261; ++i) {
        ASSERT_EQ(port->ReadByte(byte), 1) << i;
    }
    EXPECT_LE(port->SystemCalls() - before, 4U);

    // Changing the read timeout costs none either: it is applied as each read waits.
    const auto beforeTimeouts = port->SystemCalls();
    port->SetReadTimeout(4);
    port->SetReadTimeout(600);
    EXPECT_EQ(port->SystemCalls(), beforeTimeouts);
}

TEST(SerialDevice, EmptyReadReturnsAfterItsTimeout) {
    RawPty pty;
    auto port = OpenPty(pty);
    ASSERT_TRUE(port);
    for (int ms : {4, 40}) {
        port->SetReadTimeout(ms);
        std::uint8_t byte = 0;
        auto start = Clock::now();
        EXPECT_EQ(port->ReadByte(byte), 0);
        auto waited = Clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(ms));
        // Not a hang, nor seconds taken for milliseconds; the margin is for a busy machine.
        EXPECT_LT(waited, std::chrono::milliseconds(ms + 3000));
    }
    // No wait for the first byte: returns at once.
    port->SetReadTimeout(0);
    std::uint8_t byte = 0;
    auto start = Clock::now();
    EXPECT_EQ(port->ReadByte(byte), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000)); // not a wait without end
}

TEST(SerialDevice, VanishedDeviceIsASilentLine) {
    RawPty pty;
    auto port = OpenPty(pty);
    ASSERT_TRUE(port);
    port->SetReadTimeout(30);
    pty.CloseMaster();
    std::uint8_t byte = 0;
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        EXPECT_EQ(port->ReadByte(byte), 0);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30)); // no busy loop
    }
    EXPECT_TRUE(port->Vanished());
    EXPECT_EQ(port->Write(Bytes{1, 2, 3}), 0U);
}

TEST(SerialDevice, CancelEndsAWaitAtOnce) {
    RawPty pty;
    auto port = OpenPty(pty);
    ASSERT_TRUE(port);
    port->SetReadTimeout(60000);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        port->SetCancelled(true);
    });
    std::uint8_t byte = 0;
    auto start = Clock::now();
    EXPECT_EQ(port->ReadByte(byte), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(30000)); // not its timeout
    canceller.join();
    port->SetCancelled(false);
    pty.Send({0x42});
    EXPECT_EQ(port->ReadByte(byte), 1);
    EXPECT_EQ(byte, 0x42);
}

TEST(SerialDevice, RateChangeDropsInputOfTheOldRate) {
    RawPty pty;
    auto port = OpenPty(pty);
    ASSERT_TRUE(port);
    port->SetReadTimeout(30);
    pty.Send({1, 2, 3});
    std::uint8_t byte = 0;
    ASSERT_EQ(port->ReadByte(byte), 1); // the rest now waits in the port's buffer
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(port->SetRate(115200));
    EXPECT_EQ(port->ReadByte(byte), 0);
}

TEST(MemoryPipe, BehavesLikeALine) {
    auto [near, far] = MakeMemoryPipe();
    SerialPort port(std::move(near), "pipe");
    port.SetReadTimeout(20);
    std::uint8_t byte = 0;
    auto start = Clock::now();
    EXPECT_EQ(port.ReadByte(byte), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));

    EXPECT_EQ(far->Write(Bytes{7, 8}, 0), 2U);
    EXPECT_EQ(port.ReadByte(byte), 1);
    EXPECT_EQ(byte, 7);
    EXPECT_EQ(port.Write(Bytes{9}), 1U);
    std::array<std::uint8_t, 4> got{};
    EXPECT_EQ(far->Read(got, 10), 1U);
    EXPECT_EQ(got[0], 9);

    EXPECT_EQ(port.Rate(), 0); // none set yet
    ASSERT_TRUE(port.KeepLine());
    ASSERT_TRUE(port.SetRate(250000));
    EXPECT_EQ(port.Rate(), 250000);
    ASSERT_TRUE(port.RestoreLine());
    EXPECT_EQ(port.Rate(), 0);

    far.reset();
    EXPECT_TRUE(port.Vanished());
    EXPECT_EQ(port.ReadByte(byte), 0);
    EXPECT_EQ(port.Write(Bytes{1}), 0U);
}

} // namespace
} // namespace tarnwick::testing
