#pragma once

#include "link/bootloader_commands.h"
#include "link/czutchan.h"
#include "link/jobs/posted_job.h"
#include "link/link_settings.h"
#include "link/link_test_access.h"
#include "link/link_unit.h"
#include "link/port_exchange.h"
#include "tests/link/unit_bytes.h"
#include "tests/support/raw_pty.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tarnwick::testing {

// A link whose port is the slave of a raw pseudo-terminal that the test plays.
class RawLinkTest : public ::testing::Test {
protected:
    static constexpr std::uint8_t kKey = 0x4B;
    // Long enough for a unit played by a thread on a busy machine; short enough for
    // the cases that wait it out.
    static constexpr int kAnswerTimeoutMs = 250;

    void SetUp() override {
        // No settings file: the scramble key is its default.
        configDir_ = std::filesystem::temp_directory_path() /
                     ("tarnwick-link-test-" + std::to_string(::getpid()));
        ::setenv("TARNWICK_CONFIG_DIR", configDir_.c_str(), 1);
        link_ = std::make_unique<CZUTchan>();
        ASSERT_FALSE(link_->OpenPort(pty_.SlavePath())) << link_->State().ErrorText;
        pty_.ReleaseHolder();
        LinkTestAccess(*link_).Port().SetTimeout(kAnswerTimeoutMs);
    }

    void TearDown() override {
        link_.reset();
        ::unsetenv("TARNWICK_CONFIG_DIR");
    }

    CZUTchan& Link() { return *link_; }

    RawPty pty_;
    std::unique_ptr<CZUTchan> link_;
    std::filesystem::path configDir_;
};

// The port with its exchange and the bootloader's command primitives alone, over the slave of
// a raw pseudo-terminal that the test plays; a job's step runs on the test's thread.
class RawPortTest : public ::testing::Test, private JobSteps {
protected:
    static constexpr std::uint8_t kKey = 0x4B;
    static constexpr int kAnswerTimeoutMs = 250;

    void SetUp() override {
        ASSERT_FALSE(port_.OpenNamed(pty_.SlavePath(), kOpenBaud));
        pty_.ReleaseHolder();
        port_.SetTimeout(kAnswerTimeoutMs);
    }

    StepVerdict RunStep(PostedJob& job, int phase) {
        JobContext context{commands_, linked_, settings_, monitored_, *this};
        return job.Step(context, phase);
    }

    RawPty pty_;
    PortExchange port_;
    LinkUnit linked_;
    DeviceHead& head_ = linked_.Head;
    BootloaderCommands commands_{port_, linked_.Head};
    LinkSettings settings_;
    MonitoredByte monitored_;

private:
    bool Stopping() const override { return false; }
    void ShowPhase(const char* text) override { (void)text; }
    void SetStepProgress(int units) override { (void)units; }
    unsigned Random() override { return 0; }
};

} // namespace tarnwick::testing
