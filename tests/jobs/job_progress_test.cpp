#include "link/job_progress.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(JobProgress, UploadWeights) {
    // 128-byte pages, 10 pages of which 7 hold data, checksum verify.
    const ProgressWeights w = UploadWeights(128, 10, 7, true, 1);
    EXPECT_EQ(w.StepCount, 6);
    const std::int32_t upload = (32 + 9) * 7 + 5 * 3;
    const std::int32_t verify = 3 * 10 + 32;
    const std::int32_t expected[] = {20, 10, 10, upload, verify, 10, 10};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(w.StepWeight.at(k), expected[k]) << k;
    }
    EXPECT_EQ(w.StepEnd.at(3), 40 + upload);
    EXPECT_EQ(w.TotalWeight, 50 + upload + verify); // finish step outside
    // Read-back verify and a basic bootloader.
    const ProgressWeights basic = UploadWeights(256, 4, 4, false, 0);
    EXPECT_EQ(basic.StepWeight.at(4), (64 + 3) * 4);
    EXPECT_EQ(basic.StepWeight.at(5), 1);
}

TEST(JobProgress, DownloadAndEepromWeights) {
    const ProgressWeights d = DownloadWeights(256, 100);
    EXPECT_EQ(d.StepCount, 4);
    EXPECT_EQ(d.TotalWeight, 20 + 0 + 67 * 100 + 10);
    const ProgressWeights ed = EeDownloadWeights(0x4000);
    EXPECT_EQ(ed.TotalWeight, 20 + 0x4000 + 10);
    const ProgressWeights eu = EeUploadWeights(40);
    EXPECT_EQ(eu.StepCount, 3);
    EXPECT_EQ(eu.TotalWeight, 80);
}

TEST(JobProgress, PerMilleByPhase) {
    const ProgressWeights d = DownloadWeights(256, 100); // 20, 0, 6700, 10 = 6730
    struct Case {
        std::int32_t phase, stepProgress, overall, step;
    };
    const Case cases[] = {
        {1, 0, 0, 0},                // head read: step 0
        {5, 0, 20 * 1000 / 6730, 0}, // download starts after head and weights
        {5, 3350, 3370 * 1000 / 6730, 500},
        {7, 0, 6720 * 1000 / 6730, 0}, // store
        {3, 0, 20 * 1000 / 6730, 0},   // weight 0 gives no step progress
    };
    for (const Case& c : cases) {
        const Progress p = ProgressOf(d, c.phase, c.stepProgress);
        EXPECT_EQ(p.Overall, c.overall) << c.phase;
        EXPECT_EQ(p.Step, c.step) << c.phase;
    }
    // No weights yet (head read of an upload): both zero.
    const Progress none = ProgressOf(ProgressWeights{}, 1, 55);
    EXPECT_EQ(none.Overall, 0);
    EXPECT_EQ(none.Step, 0);
}

} // namespace
} // namespace tarnwick
