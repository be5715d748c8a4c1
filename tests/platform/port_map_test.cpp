#include "platform/linux/port_map.h"
#include "tests/support/raw_pty.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

class PortMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("tarnwick-ports-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(Map());
        roots_.SysClassTty = root_ / "sys";
        roots_.StableNames = root_ / "by-id";
        roots_.Dev = root_ / "dev";
        fs::create_directories(roots_.SysClassTty);
        fs::create_directories(roots_.StableNames);
        fs::create_directories(roots_.Dev);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path Map() const { return root_ / "ports"; }

    // A tty as the kernel shows it: a sysfs entry (with hardware behind it when
    // withDevice) and a device node, here a link to a distinct character device.
    void AddTty(const std::string& name, bool withDevice, int uartType = -1) {
        static const char* const kNodes[] = {"/dev/null",   "/dev/zero",    "/dev/full",
                                             "/dev/random", "/dev/urandom", "/dev/ptmx"};
        fs::create_directories(roots_.SysClassTty / name);
        if (withDevice) {
            fs::create_directory_symlink(root_, roots_.SysClassTty / name / "device");
        }
        if (uartType >= 0) {
            std::ofstream(roots_.SysClassTty / name / "type") << uartType << "\n";
        }
        fs::create_symlink(kNodes[nextNode_++ % std::size(kNodes)], roots_.Dev / name);
    }
    void AddStableName(const std::string& stable, const std::string& tty) {
        fs::create_symlink(roots_.Dev / tty, roots_.StableNames / stable);
    }
    fs::path LinkOf(int number) const { return fs::read_symlink(PortMapEntry(Map(), number)); }

    fs::path root_;
    SerialDeviceRoots roots_;
    std::size_t nextNode_ = 0;
};

TEST(PortNames, EntryNames) {
    const std::pair<const char*, int> entries[] = {
        {"COM1", 1},     {"COM12", 12}, {"COM9999", 9999}, {"COM0", 0},  {"COM012", 0},
        {"COM10000", 0}, {"com3", 0},   {"COM", 0},        {"COM3x", 0}, {"ttyUSB0", 0},
    };
    for (auto [name, number] : entries) {
        EXPECT_EQ(PortNumberOfEntryName(name), number) << name;
    }
}

TEST_F(PortMapTest, RealDevicesGetTheLowestFreeNumberOnce) {
    AddTty("ttyUSB0", true);
    AddTty("ttyACM0", true);
    AddTty("ttyS0", true, 4); // a UART that exists
    AddTty("ttyS1", true, 0); // the kernel's placeholder: no UART behind it
    AddTty("tty1", false);    // a console: no hardware
    AddTty("ttyUSB1", true);  // listed in sysfs, but its node is gone
    fs::remove(roots_.Dev / "ttyUSB1");
    AddStableName("usb-FTDI_FT232R_A1B2C3-if00-port0", "ttyUSB0");
    fs::create_symlink("/dev/tty", PortMapEntry(Map(), 2)); // COM2 is taken already

    std::vector<int> given = RegisterSerialDevices(Map(), roots_);
    EXPECT_EQ(given, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(LinkOf(1), roots_.Dev / "ttyACM0");
    EXPECT_EQ(LinkOf(3), roots_.Dev / "ttyS0");
    EXPECT_EQ(LinkOf(4), roots_.StableNames / "usb-FTDI_FT232R_A1B2C3-if00-port0");

    // Seen before: nothing new, whatever order the kernel lists them in.
    EXPECT_TRUE(RegisterSerialDevices(Map(), roots_).empty());
}

TEST_F(PortMapTest, AnAdapterKeepsItsNumberWhileAwayAndWhenItComesBackElsewhere) {
    AddTty("ttyUSB0", true);
    AddStableName("usb-adapter-A", "ttyUSB0");
    ASSERT_EQ(RegisterSerialDevices(Map(), roots_), (std::vector<int>{1}));

    // Unplugged: the entry stays (and keeps number 1 taken) but the port is absent.
    fs::remove(roots_.StableNames / "usb-adapter-A");
    fs::remove(roots_.Dev / "ttyUSB0");
    fs::remove_all(roots_.SysClassTty / "ttyUSB0");
    AddTty("ttyUSB1", true);
    AddStableName("usb-adapter-B", "ttyUSB1");
    EXPECT_EQ(RegisterSerialDevices(Map(), roots_), (std::vector<int>{2}));
    auto present = PresentPorts(Map());
    ASSERT_EQ(present.size(), 1U);
    EXPECT_EQ(present[0].Number, 2);

    // Back on another tty name: it is COM1 again, with no new entry.
    AddTty("ttyUSB2", true);
    AddStableName("usb-adapter-A", "ttyUSB2");
    EXPECT_TRUE(RegisterSerialDevices(Map(), roots_).empty());
    present = PresentPorts(Map());
    ASSERT_EQ(present.size(), 2U);
    EXPECT_EQ(present[0].Number, 1);
    EXPECT_EQ(present[1].Number, 2);
}

TEST_F(PortMapTest, PresentPortsFollowRealPseudoTerminals) {
    std::vector<int> numbers;
    fs::path slave;
    {
        RawPty pty;
        slave = pty.SlavePath();
        std::string reason;
        ASSERT_TRUE(AddPortLink(Map(), 12, pty.SlavePath(), reason)) << reason;
        EXPECT_TRUE(AddPortLink(Map(), 12, pty.SlavePath(), reason)); // same link: fine
        EXPECT_FALSE(AddPortLink(Map(), 12, "/dev/null", reason));
        EXPECT_FALSE(reason.empty());
        std::ofstream(Map() / "notes.txt") << "not a port\n";
        fs::create_symlink("/etc/hostname", PortMapEntry(Map(), 3)); // not a device

        auto present = PresentPorts(Map());
        ASSERT_EQ(present.size(), 1U);
        EXPECT_EQ(present[0].Number, 12);
        EXPECT_EQ(present[0].Device, fs::canonical(pty.SlavePath()));
    }
    // The pseudo-terminal is gone: so is the port (its entry may stay). Tests running beside
    // this one open pseudo-terminals too, and a new one may take the freed name at once: the
    // port is then there again, as a device that comes back under its name is.
    std::error_code error;
    const bool backBefore = fs::is_character_file(slave, error);
    const auto present = PresentPorts(Map());
    const bool backAfter = fs::is_character_file(slave, error);
    if (!backBefore && !backAfter) {
        EXPECT_TRUE(present.empty());
    } else if (backBefore && backAfter) {
        ASSERT_EQ(present.size(), 1U);
        EXPECT_EQ(present[0].Number, 12);
    }
    RemovePortLink(Map(), 3, "/dev/null"); // leads elsewhere: kept
    EXPECT_TRUE(fs::is_symlink(PortMapEntry(Map(), 3)));
    RemovePortLink(Map(), 3, "/etc/hostname");
    EXPECT_FALSE(fs::exists(fs::symlink_status(PortMapEntry(Map(), 3))));
}

TEST_F(PortMapTest, ListPortsCreatesTheMapFolder) {
    fs::path folder = root_ / "new" / "ports";
    ::setenv("TARNWICK_PORT_DIR", folder.c_str(), 1);
    (void)ListPorts();
    EXPECT_TRUE(fs::is_directory(folder));
    ::unsetenv("TARNWICK_PORT_DIR");
}

} // namespace
} // namespace tarnwick::testing
