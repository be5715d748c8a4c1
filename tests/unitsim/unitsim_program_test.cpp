/*
 * Runs the simulator as a separate process and talks to it through its registered port or its
 * device path. A helper class starts the program with its standard output on a pipe, and the first
 * line read from there tells the test that the port is ready and where it is. The fixture points
 * the program's port and settings folders to a temporary folder through the environment, which the
 * child inherits. Ending the program with SIGTERM lets a test check its exit status and what it
 * leaves behind.
 */
#include "tool_line.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ; // NOLINT: POSIX

namespace tarnwick::unitsim::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program tarnwick-unitsim run as a demo would run it, with its first output line
// (the port it registered) read from a pipe.
class Program {
public:
    // If the pipe or the spawn fails, pid_ stays or becomes -1 and the destructor has no process
    // to end.
    explicit Program(std::vector<std::string> arguments) {
        std::array<int, 2> pipeFds{};
        if (::pipe(pipeFds.data()) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child the pipe's write end becomes standard output, and the read end, which only
        // the test uses, is closed.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        arguments.insert(arguments.begin(), TARNWICK_UNITSIM_PROGRAM);
        std::vector<char*> argv;
        argv.reserve(arguments.size() + 1);
        for (std::string& argument : arguments) {
            // These pointers lead into the strings of arguments, so the vector must not change
            // from here until the spawn has returned.
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        // With the parent's write end closed above, the child holds the last one, so reading
        // reaches end of file when the child exits instead of blocking.
        output_ = pipeFds[0];
    }
    // Ends a program still running when a failed assertion leaves the test early, and reaps it so
    // that no zombie remains.
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) {
            ::close(output_);
        }
    }
    // A copy would kill the same process and close the same descriptor a second time.
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Blocks until a newline, end of file or a read error, and returns what came before it, so a
    // program that prints nothing gives an empty string. Reading single bytes leaves later output
    // in the pipe.
    std::string FirstLine() const {
        std::string line;
        char c = 0;
        while (output_ >= 0 && ::read(output_, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }
    // Sends SIGTERM and returns the exit status (-1 if it did not exit normally).
    int Terminate() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The process is reaped, so its number may be reused; the destructor must not signal it
        // any more.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

class UnitProgram : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "unitsim-program-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // mkdtemp has replaced the X characters in pattern itself, so the path is right only after
        // that call.
        folder_ = pattern;
        ::setenv("TARNWICK_PORT_DIR", (folder_ / "ports").c_str(), 1);
        ::setenv("TARNWICK_CONFIG_DIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TARNWICK_PORT_DIR");
        ::unsetenv("TARNWICK_CONFIG_DIR");
        std::error_code error;
        // The overload with an error code does not throw, so a failed removal does not fail the
        // test.
        fs::remove_all(folder_, error);
    }
    fs::path folder_;
};

TEST_F(UnitProgram, RegistersItsPortKeepsItsFirmwareAndCleansUp) {
    const fs::path image = folder_ / "unit.img";
    // The fixture does not create the ports folder, so the program has to.
    const fs::path entry = folder_ / "ports" / "COM7";
    Bytes page(64);
    for (std::size_t i = 0; i < page.size(); ++i) {
        page[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    }
    {
        Program unit({"--preset", "atmega8", "--com", "7", "--image", image.string()});
        const std::string first = unit.FirstLine();
        // A search from the end limited to position 0 is a test for a prefix.
        ASSERT_EQ(first.rfind("COM7 /dev/pts/", 0), 0U) << first;
        ToolLine line(entry.string());
        ASSERT_TRUE(line.Open());
        EXPECT_EQ(line.Read(1, 2000ms), Bytes{0xEF}); // power-on announcement
        line.Write({0xBF});
        // Gives the unit time to take the 0xBF and stop announcing; the drain then removes
        // announcements already sent, which would otherwise be read as the answer to the next
        // frame.
        std::this_thread::sleep_for(30ms);
        line.Drain(30ms);
        EXPECT_EQ(line.Exchange(CommandFrame(0x00, {0}), 1), Bytes{0x91});
        EXPECT_EQ(line.Exchange(CommandFrame(0x04, {0x00, 0x02}), 1), Bytes{0xF2});
        EXPECT_EQ(line.Exchange(CommandFrame(0x68, page), 1), Bytes{0xB3});
        // Returns only once the process has ended, so the checks below see the entry removed and
        // the image written.
        EXPECT_EQ(unit.Terminate(), 0);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
    ASSERT_TRUE(fs::exists(image));
    {
        Program unit({"--preset", "atmega8", "--com", "7", "--image", image.string(), "--silent"});
        ASSERT_EQ(unit.FirstLine().rfind("COM7 ", 0), 0U);
        ToolLine line(entry.string());
        ASSERT_TRUE(line.Open());
        // A new process counts from index 1 again, and with --silent no announcement has to be
        // read first.
        EXPECT_EQ(line.Exchange(CommandFrame(0x04, {0x00, 0x02}), 1), Bytes{0x91});
        EXPECT_EQ(MessageData(line.Exchange(CommandFrame(0x19, {64}), 69)), page);
        EXPECT_EQ(unit.Terminate(), 0);
    }
}

TEST_F(UnitProgram, TakesTheScrambleKeyFromTheSettingsFileAndFaultsFromItsOptions) {
    std::ofstream(folder_ / "Tarnwick_v2.1.ini") << "[BOOTLOADER]\nScrambleKey=0x21\n";
    Program unit({"--preset", "atmega8", "--silent", "--fault", "nack:0x01:2"});
    const std::string device = unit.FirstLine();
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0U) << device;
    ToolLine line(device);
    ASSERT_TRUE(line.Open());
    EXPECT_EQ(MessageData(line.Exchange(CommandFrame(0x01, {0}), 6), 0x21), Bytes{0x0F});
    // The message before had index 1 and a NACK repeats the last index sent, hence 0xC1.
    EXPECT_EQ(line.Exchange(CommandFrame(0x01, {0}), 1), Bytes{0xC1}); // NACK, index 1
    EXPECT_EQ(unit.Terminate(), 0);
}

TEST_F(UnitProgram, RefusesBadOptions) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--preset", "z80"},
          std::vector<std::string>{"--page-size", "100"},
          std::vector<std::string>{"--fault", "explode:any:1"},
          std::vector<std::string>{"--hw-key", "0x10000"}}) {
        Program unit(arguments);
        EXPECT_EQ(unit.FirstLine(), "");
        // A program that has already ended by itself keeps its exit status until it is waited for,
        // so that status is still obtained here.
        EXPECT_NE(unit.Terminate(), 0) << arguments[0];
    }
}

} // namespace
} // namespace tarnwick::unitsim::test
