// The real window program under Xvfb: F11 pressed while another X client has the focus
// starts an upload of the simulated unit.
#include "link/firmware_info.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unit_fixture_parts.h"
#include "unitsim/simulated_unit.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnwick::window_test {
namespace {

using namespace std::chrono_literals;

// A started program, ended with SIGTERM when the test is done with it.
class TChild {
public:
    explicit TChild(const std::vector<std::string>& command, const std::vector<int>& keepOpen = {})
        : pid_(test::StartProgram(command, "/dev/null", "/dev/null", keepOpen)) {}
    ~TChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            (void)test::WaitForProgram(pid_);
        }
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    bool Started() const { return pid_ > 0; }
    // True while the program runs.
    bool Running() const {
        int status = 0;
        return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
    }

private:
    pid_t pid_ = -1;
};

bool GrabRefused = false;
int NoteError(Display* /*display*/, XErrorEvent* error) {
    GrabRefused = GrabRefused || error->error_code == BadAccess;
    return 0;
}

// Whether another client holds the grab of F11 on the root window.
bool F11GrabbedElsewhere(Display* display) {
    const KeyCode f11 = XKeysymToKeycode(display, XK_F11);
    GrabRefused = false;
    auto* previous = XSetErrorHandler(NoteError);
    XGrabKey(display, f11, 0, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XUngrabKey(display, f11, 0, DefaultRootWindow(display));
    XSync(display, False);
    XSetErrorHandler(previous);
    return GrabRefused;
}

TEST(HotKeyUnderXvfb, F11PressedInAnotherProgramStartsAnUpload) {
    test::TTempFolder folder;
    test::UsePrivateFolders(folder.Path());
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::filesystem::create_directories(folder / "config");

    unitsim::SimulatedUnit unit(test::LockedDci2Unit());
    ASSERT_EQ(unit.Start(), "");
    ASSERT_EQ(unit.RegisterPort(7), "");
    unit.PowerOn();
    const auto firmware = folder / "261201A_dci2_5.hex";
    std::filesystem::copy_file(std::filesystem::path(TARNWICK_SAMPLES_DIR) / "261201A_dci2_5.hex",
                               firmware);
    test::WriteFile(folder / "config" / "Tarnwick_v2.1.ini",
                    "[BOOTLOADER]\nComPort=7\nDir=" + firmware.string() + "\n");

    // Xvfb picks a free display and writes its number to the pipe.
    std::array<int, 2> pipe{};
    ASSERT_EQ(::pipe(pipe.data()), 0);
    TChild xvfb({"Xvfb", "-displayfd", std::to_string(pipe[1]), "-nolisten", "tcp", "-screen", "0",
                 "1280x1024x24"},
                {pipe[1]});
    ASSERT_TRUE(xvfb.Started());
    ::close(pipe[1]);
    std::string number;
    std::array<char, 16> chunk{};
    for (ssize_t got = 0; (got = ::read(pipe[0], chunk.data(), chunk.size())) > 0;) {
        number.append(chunk.data(), static_cast<std::size_t>(got));
        if (number.find('\n') != std::string::npos) {
            break;
        }
    }
    ::close(pipe[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    const std::string display = ":" + number.substr(0, number.find('\n'));
    ::setenv("DISPLAY", display.c_str(), 1);

    Display* x = XOpenDisplay(display.c_str());
    ASSERT_NE(x, nullptr);
    TChild window({TARNWICK_WINDOW_PROGRAM});
    ASSERT_TRUE(window.Started());
    bool grabbed = false;
    for (int i = 0; i < 200 && !grabbed && window.Running(); ++i) {
        std::this_thread::sleep_for(50ms);
        grabbed = F11GrabbedElsewhere(x);
    }
    ASSERT_TRUE(grabbed) << "the window never grabbed F11";

    // Another client's window takes the focus.
    const Window other = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 200, 100, 0, 0, 0);
    XMapRaised(x, other);
    XSync(x, False);
    XSetInputFocus(x, other, RevertToParent, CurrentTime);
    XSync(x, False);
    const KeyCode f11 = XKeysymToKeycode(x, XK_F11);
    XTestFakeKeyEvent(x, f11, True, 0);
    XTestFakeKeyEvent(x, f11, False, 0);
    XSync(x, False);

    bool programmed = false;
    for (int i = 0; i < 600 && !programmed; ++i) {
        std::this_thread::sleep_for(50ms);
        programmed = unit.FirmwareInfo().at(kInfoBootFlag) == kBootFlagStable;
    }
    EXPECT_TRUE(programmed) << "F11 did not start an upload";
    XDestroyWindow(x, other);
    XCloseDisplay(x);
}

} // namespace
} // namespace tarnwick::window_test
