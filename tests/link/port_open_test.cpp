/*
 * Opens ports through a port map in a temporary folder and checks what the link keeps of the port
 * and of a failure. The map's entries are symlinks named COMn, found through TARNWICK_PORT_DIR, so
 * a number or a name leads to a pseudo-terminal. An OpenResult that tests true carries a failure.
 * The same failure is then also held in the link's state and in PortError of its port, and the
 * tests compare the three.
 */
#include "link/czutchan.h"
#include "link/link_test_access.h"
#include "platform/serial_device.h"
#include "tests/support/raw_pty.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// A port map of the test's own with COM5 leading to a pseudo-terminal.
class PortOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TARNWICK_PORT_DIR", map_.Path().c_str(), 1);
        fs::create_symlink(pty_.SlavePath(), map_ / "COM5");
    }
    // The variable belongs to the whole process, so it is removed before another test can inherit
    // this map.
    void TearDown() override { ::unsetenv("TARNWICK_PORT_DIR"); }

    test::TTempFolder map_;
    RawPty pty_;
};

TEST_F(PortOpenTest, APortKeepsItsNameAndItsDeviceApart) {
    // PortName keeps the spelling it was given while the number is worked out from it: "com5" and
    // "5" both give 5. A device path gives number 0.
    const struct {
        const char* what;
        std::optional<int> number; // the window opens by number, the terminal by name
        std::string name;
        int portNumber;
        std::string portName;
    } cases[] = {
        {"number", 5, "", 5, "COM5"},
        {"COM name", std::nullopt, "COM5", 5, "COM5"},
        {"name as typed", std::nullopt, "com5", 5, "com5"},
        {"bare number", std::nullopt, "5", 5, "5"},
        {"device path", std::nullopt, pty_.SlavePath(), 0, pty_.SlavePath()},
    };
    for (const auto& c : cases) {
        CZUTchan link;
        const OpenResult result = c.number ? link.OpenPort(*c.number) : link.OpenPort(c.name);
        ASSERT_FALSE(result) << c.what << ": " << link.State().ErrorText;
        EXPECT_EQ(link.Port().PortNumber, c.portNumber) << c.what;
        EXPECT_EQ(link.Port().PortName, c.portName) << c.what;
        EXPECT_EQ(link.Port().PortDevice, fs::path(pty_.SlavePath())) << c.what;
        EXPECT_EQ(link.Port().PortError.Kind, SerialErrorKind::None) << c.what;
        // The next case opens the same device again, so this link has to let go of it first.
        EXPECT_EQ(link.ClosePort(), StopResult::Stopped) << c.what;
    }
}

TEST_F(PortOpenTest, AFailedOpenKeepsTheKindOfFailureBesideTheTexts) {
    SerialError heldError;
    // Held until the test ends; the COM5 case below finds the device busy because of it.
    const auto held = OpenSerialDevice(pty_.SlavePath(), 57600, heldError);
    ASSERT_TRUE(held) << heldError.Reason;
    // /dev/null exists but is no terminal, so this case can't fail for want of a device.
    fs::create_symlink("/dev/null", map_ / "COM6");
    const std::string map = map_.Path().string();
    // The text shows the path inside the map for a COM name or a number, but a word that is no
    // port name appears as it was typed.
    const struct {
        const char* what;
        std::optional<int> number;
        std::string name;
        SerialErrorKind kind;
        std::string errorText;
        std::string detailStart;
    } cases[] = {
        {"held by another program", 5, "", SerialErrorKind::Busy,
         "COM Open - port " + map + "/COM5 cann't be opened", "port in use: "},
        {"no map entry", 9, "", SerialErrorKind::NotFound,
         "COM Open - port " + map + "/COM9 cann't be opened", "no such device: "},
        {"not a serial device", std::nullopt, "COM6", SerialErrorKind::NotSerial,
         "COM Open - port " + map + "/COM6 cann't be opened", "not a serial device: "},
        {"not a port name", std::nullopt, "printer", SerialErrorKind::NotFound,
         "COM Open - port printer cann't be opened", "no such device: "},
    };
    for (const auto& c : cases) {
        CZUTchan link;
        const OpenResult result = c.number ? link.OpenPort(*c.number) : link.OpenPort(c.name);
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->Kind.Kind, c.kind) << c.what;
        EXPECT_EQ(result->ErrorText, link.State().ErrorText) << c.what;
        EXPECT_EQ(result->ErrorDetail, link.State().ErrorDetail) << c.what;
        EXPECT_EQ(link.Port().PortError.Kind, c.kind)
            << c.what << ": " << link.Port().PortError.Reason;
        EXPECT_FALSE(link.Port().PortError.Reason.empty()) << c.what;
        EXPECT_EQ(link.State().ErrorText, c.errorText) << c.what;
        // With position 0, rfind can match only at the very start, so 0 means the detail begins
        // with this prefix.
        EXPECT_EQ(link.State().ErrorDetail.rfind(c.detailStart, 0), 0U)
            << c.what << ": " << link.State().ErrorDetail;
        EXPECT_EQ(link.State().ErrorDetail, c.detailStart + link.Port().PortError.Reason) << c.what;
        EXPECT_FALSE(LinkTestAccess(link).Port().Serial()) << c.what;
    }
}

} // namespace
} // namespace tarnwick::testing
