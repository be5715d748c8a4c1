#pragma once

#include "window_fixture.h"

#include "front/startup/updater_builder.h"
#include "tests/support/run_program.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::window_test {

// The firmware the updaters carry: the sample under a name an updater accepts (six
// digits, a lower-case letter, "_"; DCI-2 pattern; no customer suffix).
inline constexpr const char* IncludedName = "261201a_dci2.hex";
inline constexpr const char* HostName = "261215a_tarnwick";

// Self-contained updaters and fuse testers: built from a copy of the real window program,
// then started in the window as that executable.
class UpdaterWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        std::filesystem::copy_file(TARNWICK_WINDOW_PROGRAM, host_);
        std::filesystem::copy_file(std::filesystem::path(TARNWICK_SAMPLES_DIR) /
                                       "261201A_dci2_5.hex",
                                   folder_ / IncludedName);
        test::WriteFile(folder_ / "config" / "Tarnwick_v2.1_included.ini",
                        "[BOOTLOADER]\nComPort=7\nAuto=1\nDir=/nowhere.hex\n");
    }

    // An updater of the included firmware, built from the copy of the window program.
    std::filesystem::path BuildUpdater(bool fuseTester = false) {
        UpdaterRequest request;
        request.Executable = host_;
        request.BuildMark = "261215a";
        request.Firmware = folder_ / IncludedName;
        if (fuseTester) {
            request.FuseTester = true;
            request.Output = folder_ / "fuse_tester.exe";
        }
        const UpdaterResult result = CreateUpdater(request);
        EXPECT_TRUE(result.Created) << result.ErrorText << result.Detail;
        return result.OutputPath;
    }

    // Starts the window as if it were the program executable; CreateForm's answer.
    bool StartAs(const std::filesystem::path& executable) { return StartForm(executable); }

    // The application area as srec_cat reads the sample: every byte the file gives.
    std::vector<std::uint8_t> SampleImage() const {
        const auto binary = folder_ / "sample.bin";
        const auto run =
            test::RunProgram({"srec_cat", std::string(TARNWICK_SAMPLES_DIR) + "/261201A_dci2_5.hex",
                              "-intel", "-o", binary.string(), "-binary"});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        const std::string bytes = test::ReadFile(binary);
        return {bytes.begin(), bytes.end()};
    }

    // The boxes shown so far, for a failure's message.
    std::string BoxTexts() const {
        std::string texts;
        for (const auto& box : boxes_) {
            texts += "[" + box.Title + "] " + box.Text + "\n";
        }
        return texts;
    }

    bool LinkClosedNow() const { return form_->CurrentLinkState() == window::LinkClosed; }

    std::filesystem::path host_ = folder_ / HostName;
};

} // namespace tarnwick::window_test
