// The real window program under Xvfb: F11 pressed while another X client has the focus
// starts an upload of the simulated unit.
#include "product/firmware_info.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unit_fixture_parts.h"
#include "tests/support/xvfb_server.h"
#include "unitsim/simulated_unit.h"

#include <gtest/gtest.h>

#include "tests/support/top_windows.h"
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

// Proves the global hot key end to end with a separate window process and a simulated unit on port
// 7. The test first polls until some other client holds the F11 grab, which shows that the window
// is ready, then gives the focus to a window of its own, fakes the key through XTest and watches
// the unit's boot flag for a finished upload. Xlib's error handler is a plain function without a
// user argument, so NoteError reports through this flag, which F11GrabbedElsewhere clears before
// each probe.
bool GrabRefused = false;
int NoteError(Display* /*display*/, XErrorEvent* error) {
    GrabRefused = GrabRefused || error->error_code == BadAccess;
    return 0;
}

// Whether another client holds the grab of F11 on the root window. The probe is itself a
// grab: made while the window makes its own, it would take the key from the window.
bool F11GrabbedElsewhere(Display* display) {
    const KeyCode f11 = XKeysymToKeycode(display, XK_F11);
    GrabRefused = false;
    auto* previous = XSetErrorHandler(NoteError);
    XGrabKey(display, f11, 0, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    // Xlib reports errors asynchronously. This round trip brings a BadAccess from the grab to
    // NoteError before the previous handler returns, whose default would end the process.
    XSync(display, False);
    // A probe that succeeded holds F11 itself and must let it go, or the window program could not
    // grab it. After a refused grab this releases nothing.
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

    test::TXvfb xvfb;
    ASSERT_FALSE(xvfb.DisplayName().empty()) << "Xvfb did not start";
    const std::string& display = xvfb.DisplayName();
    ::setenv("DISPLAY", display.c_str(), 1);

    Display* x = XOpenDisplay(display.c_str());
    ASSERT_NE(x, nullptr);
    test::TChild window({TARNWICK_WINDOW_PROGRAM});
    ASSERT_TRUE(window.Started());
    bool shown = false;
    for (int i = 0; i < 1200 && !shown && window.Running(); ++i) {
        std::this_thread::sleep_for(50ms);
        // The window program grabs F11 before it shows its window; from then on the probe
        // can no longer take the key from it.
        shown = !test::TopWindows(x).empty();
    }
    ASSERT_TRUE(shown) << "the window never showed";
    ASSERT_TRUE(F11GrabbedElsewhere(x)) << "the window did not grab F11";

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
    for (int i = 0; i < 1200 && !programmed; ++i) {
        std::this_thread::sleep_for(50ms);
        programmed = unit.FirmwareInfo().at(kInfoBootFlag) == kBootFlagStable;
    }
    EXPECT_TRUE(programmed) << "F11 did not start an upload";
    XDestroyWindow(x, other);
    XCloseDisplay(x);
}

} // namespace
} // namespace tarnwick::window_test
