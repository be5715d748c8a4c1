#include "front/for_window/unit_count.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(UnitCountText, EmptyUntilTheFirstUploadEndsThenBothCounts) {
    struct Case {
        UnitCount count;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0}, ""},
        {{1, 0}, "programmed 1 / failed 0"},
        {{0, 1}, "programmed 0 / failed 1"},
        {{12, 3}, "programmed 12 / failed 3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnitCountText(c.count), c.text) << c.count.Programmed << "/" << c.count.Failed;
    }
}

} // namespace
} // namespace tarnwick
