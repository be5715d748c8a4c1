#pragma once

#include "link/jobs/posted_job.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick {

// Writes a block of at most 255 bytes at an address, cut at the end of the firmware
// information block, page by page where it crosses a page border.
class WriteBlockJob final : public PostedJob {
public:
    static constexpr std::size_t kMaxBlock = 255;

    // The block is copied: a request that returns while its job stays pending (connection
    // lost) must not leave the worker pointing into the caller's memory.
    WriteBlockJob(int address, std::span<const std::uint8_t> data);

    LinkJob Code() const override { return LinkJob::WriteBlock; }
    bool ReadsHead() const override { return false; }
    StepVerdict Step(JobContext& c, int phase) override;

private:
    std::span<const std::uint8_t> Block() const {
        return {buffer_.data(), static_cast<std::size_t>(length_)};
    }

    int address_;
    int length_;
    std::array<std::uint8_t, 256> buffer_{};
};

} // namespace tarnwick
