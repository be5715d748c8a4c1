#pragma once

#include "link/jobs/posted_job.h"

namespace tarnwick {

// Stores one byte (the value's low byte) in the unit's memory; its address becomes the byte
// the idle loop watches.
class StoreByteJob final : public PostedJob {
public:
    StoreByteJob(int address, int value) : address_(address), value_(value) {}

    LinkJob Code() const override { return LinkJob::StoreByte; }
    bool ReadsHead() const override { return false; }
    void Posted(MonitoredByte& monitored) override {
        monitored.Address = address_;
        monitored.Value = value_;
    }
    StepVerdict Step(JobContext& c, int phase) override;

private:
    int address_;
    int value_;
};

} // namespace tarnwick
