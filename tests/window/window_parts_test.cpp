#include "front/startup/app_mode.h"
#include "window/caption.h"
#include "window/file_dialog.h"
#include "window/fit_to_monitor.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick::window {
namespace {

TEST(BuildMark, ComesFromSixDigitsALetterAndAnUnderscore) {
    struct Case {
        const char* name;
        const char* mark;
    };
    const std::vector<Case> cases = {
        {"200124a_tarnwick", "200124a"},
        {"261215a_", "261215a"},
        {"2001249_x", "2001249"}, // the seventh character is not checked
        {"200124ab_tarnwick", ""},
        {"20012a_tarnwick", ""},
        {"tarnwick", ""},
        {"200124a", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuildMarkOfExecutable(std::string("/opt/") + c.name), c.mark) << c.name;
    }
}

TEST(Caption, ShowsTheBuildAndTheNonVerifyMarker) {
    EXPECT_EQ(NormalCaption("200124a", false), "Tarnwick 2.1 REV       /build:200124a/");
    EXPECT_EQ(NormalCaption("", false), "Tarnwick 2.1 REV ");
    EXPECT_EQ(NormalCaption("200124a", true),
              "Tarnwick 2.1 REV       /build:200124a/ <non verify>");
}

TEST(FitToMonitor, BringsAWindowBackOntoTheMonitorItOverhangsLeast) {
    const std::vector<TRect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
    struct Case {
        TRect in;
        TRect out;
    };
    const std::vector<Case> cases = {
        // Fits the first monitor: unchanged.
        {{100, 100, 962, 250}, {100, 100, 962, 250}},
        // Fits the second.
        {{2000, 10, 2862, 160}, {2000, 10, 2862, 160}},
        // Far right and below (a monitor that is gone): onto the second, moved in.
        {{9000, 5000, 9862, 5150}, {2338, 874, 3200, 1024}},
        // Above and left of everything: onto the first.
        {{-5000, -300, -4138, -150}, {0, 0, 862, 150}},
        // Larger than the monitor: moved to its corner and clipped.
        {{-10, -10, 2000, 1200}, {0, 0, 1920, 1080}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FitToMonitor(c.in, monitors), c.out) << c.in.Left << "," << c.in.Top;
    }
    // Equal overhang: the first monitor wins.
    const std::vector<TRect> twins = {{0, 0, 100, 100}, {0, 0, 100, 100}};
    EXPECT_EQ(FitToMonitor({-10, 0, 50, 50}, twins), (TRect{0, 0, 60, 50}));
    EXPECT_EQ(FitToMonitor({5, 5, 10, 10}, {}), (TRect{5, 5, 10, 10}));
}

TEST(FileDialogFilter, TranslatesTheDesignsFilterIntoQtsSyntax) {
    EXPECT_EQ(QtFilterOf("Hex files (*.hex + *.mot)|*.hex;*.mot|Intel hex (*.hex)|*.hex|"
                         "Motorola hex (*.mot)|*.mot|All files (*.*)|*.*"),
              "Hex files (*.hex + *.mot) (*.hex *.mot);;Intel hex (*.hex) (*.hex);;"
              "Motorola hex (*.mot) (*.mot);;All files (*.*) (*.*)");
    EXPECT_EQ(QtFilterOf("Intel hex (*.hex)|*.HEX"), "Intel hex (*.hex) (*.HEX)");
}

} // namespace
} // namespace tarnwick::window
