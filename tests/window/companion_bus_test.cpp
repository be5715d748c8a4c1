// Runs under dbus-run-session: a private session bus for this test alone.
#include "companion_bus_test.h"

#include "product/firmware_info.h"
#include "tests/support/run_program.h"
#include "tests/support/unit_fixture_parts.h"
#include "window/companion_bus.h"
#include "window_fixture.h"

#include <QDBusConnection>
#include <QLineEdit>

namespace tarnwick::window_test {

// Checks how the window serves a companion's calibration request over D-Bus. The fixture publishes
// a companion object on a bus connection of its own, so what the window posts arrives in Received,
// while requests travel the other way through a dbus-send process. Each test starts a unit, writes
// the settings, opens the window on the bus and ticks until the link's worker has run and stopped.
// Sending and answering are asynchronous, so the tests poll for their effects.
void TCompanionWindow::PostMessage(uint message, uint wParam, uint lParam) {
    Received.push_back({message, wParam, lParam});
}

namespace {

using namespace std::chrono_literals;

// The window message and its codes, as companions send and receive them.
constexpr std::uint32_t Message = 0x8309;
constexpr std::uint32_t PortReleased = 0x7FFFFFA4;
constexpr std::uint32_t CalibrationRequest = 0x7FFFFFB0;

class CompanionBusTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        companionBus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "companion"));
        ASSERT_TRUE(companionBus_->isConnected()) << "no session bus: run under dbus-run-session";
        // Only slots marked scriptable are exported. The object is registered before the service
        // name, so a caller that finds the name also finds the object.
        ASSERT_TRUE(companionBus_->registerObject("/org/tarnwick/Companion", &companion_,
                                                  QDBusConnection::ExportScriptableSlots));
        ASSERT_TRUE(companionBus_->registerService("org.tarnwick.Companion.TFormHlav"));
    }
    void TearDown() override {
        companionBus_->unregisterService("org.tarnwick.Companion.TFormHlav");
        companionBus_->unregisterObject("/org/tarnwick/Companion");
        // The connection closes once the last handle to it is gone, and companionBus_ still holds
        // one here.
        QDBusConnection::disconnectFromBus("companion");
        WindowTest::TearDown();
    }

    // Sends a message to the window as a companion would, with the standard client.
    static void Send(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
        // Without a reply option dbus-send does not wait for an answer, so exit status 0 shows
        // that the call was sent, not that the window acted on it.
        const auto run = test::RunProgram(
            {"dbus-send", "--session", "--type=method_call", "--dest=org.tarnwick.Companion.TForm1",
             "/org/tarnwick/Companion", "org.tarnwick.Companion.PostMessage",
             "uint32:" + std::to_string(message), "uint32:" + std::to_string(wParam),
             "uint32:" + std::to_string(lParam)});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
    }

    void OpenWindowOnTheBus() {
        // The window joins the bus as it does when the program starts.
        joinBus_ = true;
        OpenWindow();
    }

    // Declared before companionBus_, so the connection handle is destroyed first and the exported
    // object outlives it.
    TCompanionWindow companion_;
    std::unique_ptr<QDBusConnection> companionBus_;
};

SimulatedUnit::Options CalibratedUnit() {
    SimulatedUnit::Options options = test::LockedDci2Unit();
    options.identity.hwKey = 0x1088;
    options.identity.customerVersion = 0;
    return options;
}

TEST_F(CompanionBusTest, ACalibrationRequestIsWrittenAndThePortHandedBack) {
    StartUnit(CalibratedUnit());
    test::WriteFile(folder_ / "config" / "Tarnwick_v2.1.ini", "[BOOTLOADER]\nComPort=7\n");
    OpenWindowOnTheBus();

    // Messages that are not requests change nothing.
    Send(Message, 0x15A, 0x7FFFFFA2);
    Send(0x8308, 0x15A, CalibrationRequest);
    for (int i = 0; i < 5; ++i) {
        Tick();
    }
    EXPECT_FALSE(Fields().Link->WorkerRunning());
    EXPECT_EQ(Fields().RemoteValue, 0U);

    Send(Message, 0x15A, CalibrationRequest);
    ASSERT_TRUE(TickUntil([&] { return Fields().Link->WorkerRunning(); }));
    ASSERT_TRUE(TickUntil([&] { return !Fields().Link->WorkerRunning(); }));
    EXPECT_EQ(Fields().RemoteValue, 0U);
    const auto info = unit_->FirmwareInfo();
    EXPECT_EQ(info.at(kInfoCalibration), 0x5A);
    EXPECT_EQ(info.at(kInfoCalibrationCheck), 0xA5);
    ASSERT_TRUE(TickUntil([&] { return !companion_.Received.empty(); }));
    ASSERT_EQ(companion_.Received.size(), 1U);
    EXPECT_EQ(companion_.Received[0].Message, Message);
    EXPECT_EQ(companion_.Received[0].WParam, 7U);
    EXPECT_EQ(companion_.Received[0].LParam, PortReleased);

    // The next identification shows the value.
    form_->Connect(true);
    ASSERT_TRUE(TickUntil([&] { return UnitIdentified(); }));
    Tick();
    EXPECT_EQ(Fields().EditHWKey->text().toStdString(), "0x1088 - TCI-8 Calibrated (calib=90)");
}

TEST_F(CompanionBusTest, ARequestForAnotherUnitWaitsAndTheUnitIsLetGo) {
    StartUnit(LockedDci2());
    test::WriteFile(folder_ / "config" / "Tarnwick_v2.1.ini", "[BOOTLOADER]\nComPort=7\n");
    OpenWindowOnTheBus();
    Send(Message, 0x15A, CalibrationRequest);
    ASSERT_TRUE(TickUntil([&] { return Fields().Link->WorkerRunning(); }));
    ASSERT_TRUE(TickUntil([&] { return !Fields().Link->WorkerRunning(); }));
    EXPECT_EQ(Fields().RemoteValue, 0x15AU);
    EXPECT_EQ(unit_->FirmwareInfo().at(kInfoCalibration), 0xFF);
}

} // namespace
} // namespace tarnwick::window_test
