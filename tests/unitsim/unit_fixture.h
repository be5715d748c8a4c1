#pragma once

#include "tool_line.h"
#include "unitsim/simulated_unit.h"

#include <gtest/gtest.h>

#include <memory>

namespace tarnwick::unitsim::test {

using namespace std::chrono_literals;

// A started unit with the tool's end of its line open.
class UnitTest : public ::testing::Test {
protected:
    void StartUnit(SimulatedUnit::Options options) {
        options.announceInterval = 20ms;
        unit_ = std::make_unique<SimulatedUnit>(options);
        ASSERT_EQ(unit_->Start(), "");
        line_ = std::make_unique<ToolLine>(unit_->DevicePath());
        ASSERT_TRUE(line_->Open());
    }
    void StartIdle(const UnitIdentity& identity) {
        SimulatedUnit::Options options;
        options.identity = identity;
        StartUnit(options);
        unit_->GoIdle();
    }
    // Sends a frame that is answered by an acknowledge and returns that byte (0 if none).
    std::uint8_t Acknowledge(std::uint8_t code, const Bytes& data) {
        Bytes answer = line_->Exchange(CommandFrame(code, data), 1);
        return answer.empty() ? 0 : answer[0];
    }
    // Sends a frame answered by a message and returns its plain data (empty if bad).
    Bytes Ask(std::uint8_t code, const Bytes& data, std::size_t dataLength) {
        return MessageData(line_->Exchange(CommandFrame(code, data), dataLength + 5));
    }
    bool IsAck(std::uint8_t byte) const {
        for (std::uint8_t ack : kAckByIndex) {
            if (ack == byte) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<SimulatedUnit> unit_;
    std::unique_ptr<ToolLine> line_;
};

} // namespace tarnwick::unitsim::test
