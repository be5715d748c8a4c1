#include "platform/port_catalogue.h"
#include "tests/support/raw_pty.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// The catalogue of a port map of the test's own.
class PortCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("TARNWICK_PORT_DIR", map_.Path().c_str(), 1); }
    void TearDown() override { ::unsetenv("TARNWICK_PORT_DIR"); }

    test::TTempFolder map_;
};

TEST_F(PortCatalogueTest, ResolvesTheNamesAUserGives) {
    const struct {
        const char* name;
        int number;       // 0: a device name or no port at all
        const char* path; // relative: an entry of the map; null: no port
    } cases[] = {
        {"COM7", 7, "COM7"},
        {"com7", 7, "COM7"},
        {"cOm12", 12, "COM12"},
        {"7", 7, "COM7"},
        {"9999", 9999, "COM9999"},
        {"COM9999", 9999, "COM9999"},
        {"/dev/ttyUSB0", 0, "/dev/ttyUSB0"},
        {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", 0,
         "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
        {"./ttyS0", 0, "./ttyS0"},
        {"", 0, nullptr},
        {"COM", 0, nullptr},
        {"COM0", 0, nullptr},
        {"0", 0, nullptr},
        {"07", 0, nullptr},
        {"COM07", 0, nullptr},
        {"COM10000", 0, nullptr},
        {"10000", 0, nullptr},
        {"-7", 0, nullptr},
        {"+7", 0, nullptr},
        {" 7", 0, nullptr},
        {"7 ", 0, nullptr},
        {"COM7x", 0, nullptr},
        {"COM 7", 0, nullptr},
        {"LPT1", 0, nullptr},
        {"ttyUSB0", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ResolvedPort port = ResolvePortName(c.name);
        EXPECT_EQ(port.Number, c.number);
        EXPECT_EQ(PortNumberOfName(c.name), c.number);
        if (c.path == nullptr) {
            EXPECT_TRUE(port.Path.empty());
        } else if (c.path[0] == '/' || c.path[0] == '.') {
            EXPECT_EQ(port.Path, fs::path(c.path));
        } else {
            EXPECT_EQ(port.Path, map_ / c.path);
            EXPECT_EQ(port.Path, PortDevicePath(c.number));
        }
    }
}

TEST_F(PortCatalogueTest, KnowsWhichPortsAreThereAndWhatIsBehindThem) {
    RawPty pty;
    fs::create_symlink(pty.SlavePath(), map_ / "COM12");
    fs::create_symlink(map_ / "gone", map_ / "COM13");   // an adapter that was pulled
    fs::create_symlink("/etc/hostname", map_ / "COM14"); // not a device
    const struct {
        int number;
        bool known;
        bool present;
        fs::path device; // empty: nothing behind the name
    } cases[] = {
        {12, true, true, fs::canonical(pty.SlavePath())},
        {13, true, false, {}},
        {14, true, false, fs::canonical("/etc/hostname")},
        {15, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(PortKnown(c.number), c.known);
        EXPECT_EQ(PortPresent(c.number), c.present);
        const ResolvedPort port = ResolvePortName("COM" + std::to_string(c.number));
        EXPECT_EQ(CurrentDevice(port), c.device);
        EXPECT_EQ(CurrentDeviceNode(port).has_value(), c.present);
        const auto present = ListPorts(PortScan::KnownOnly);
        EXPECT_EQ(std::any_of(present.begin(), present.end(),
                              [&](const PortEntry& e) { return e.Number == c.number; }),
                  c.present);
    }
    // The ports command's view: every entry with its link as written, present or not. Real
    // devices of this machine get the lowest free numbers; the test's own are looked up.
    const auto all = CataloguedPorts();
    auto find = [&](int number) {
        return std::find_if(all.begin(), all.end(),
                            [&](const CataloguedPort& p) { return p.Number == number; });
    };
    ASSERT_NE(find(12), all.end());
    EXPECT_EQ(find(12)->Device, pty.SlavePath());
    EXPECT_TRUE(find(12)->Present);
    ASSERT_NE(find(13), all.end());
    EXPECT_EQ(find(13)->Device, (map_ / "gone").string());
    EXPECT_FALSE(find(13)->Present);
    EXPECT_EQ(find(15), all.end());
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                               [](const auto& a, const auto& b) { return a.Number < b.Number; }));
    EXPECT_EQ(PortCatalogueLocation(), map_.Path().string());
}

TEST_F(PortCatalogueTest, ADeviceIsTheSameThroughItsEntryAndAnotherBesideIt) {
    const ResolvedPort com5 = ResolvePortName("COM5");
    {
        RawPty pty;
        RawPty other;
        fs::create_symlink(pty.SlavePath(), map_ / "COM5");
        const std::optional<DeviceNode> node = CurrentDeviceNode(com5);
        ASSERT_TRUE(node.has_value());
        EXPECT_EQ(CurrentDeviceNode(ResolvePortName(pty.SlavePath())), node);
        const std::optional<DeviceNode> otherNode =
            CurrentDeviceNode(ResolvePortName(other.SlavePath()));
        ASSERT_TRUE(otherNode.has_value());
        EXPECT_NE(otherNode, node);
    }
    // The pseudo-terminal is gone: nothing is behind the name.
    EXPECT_FALSE(CurrentDeviceNode(com5).has_value());
}

} // namespace
} // namespace tarnwick::testing
