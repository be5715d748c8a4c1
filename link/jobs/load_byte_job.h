#pragma once

#include "link/jobs/posted_job.h"

#include <cstdint>

namespace tarnwick {

// Reads one byte of the unit's memory; its address becomes the byte the idle loop watches.
class LoadByteJob final : public PostedJob {
public:
    explicit LoadByteJob(int address) : address_(address) {}

    LinkJob Code() const override { return LinkJob::LoadByte; }
    bool ReadsHead() const override { return false; }
    void Posted(MonitoredByte& monitored) override { monitored.Address = address_; }
    StepVerdict Step(JobContext& c, int phase) override;

    // The byte read, once the job has succeeded.
    std::uint8_t Value() const { return value_; }

private:
    int address_;
    std::uint8_t value_ = 0;
};

} // namespace tarnwick
