#include "link/speed_change.h"

#include "link/frame_codec.h"
#include "link/line_exchange.h"

#include <cstdint>

namespace tarnwick {

namespace {

// The port's rate while the unit is looked for: switched only when the search moves on to
// the other rate.
class PortRate {
public:
    PortRate(const SpeedChangeLine& line, int baud) : line_(line), baud_(baud) {}
    void Set(int baud) {
        if (baud != baud_) {
            line_.SetRate(baud);
            baud_ = baud;
        }
    }

private:
    const SpeedChangeLine& line_;
    int baud_;
};

// The unit may sit at either rate: it is asked at the new one first (a lost acknowledge is
// the likelier fault), then at the old one, for as many rounds as a command is tried, so
// that a late answer still finds it.
SpeedChangeResult FindUnit(const SpeedChangeLine& line, const SpeedChangePlan& plan) {
    PortRate port(line, plan.OldBaud);
    for (int round = 0; round < plan.Attempts; ++round) {
        port.Set(plan.NewBaud);
        if (line.Ping()) {
            return SpeedChangeResult::Switched;
        }
        if (plan.OldBaud != plan.NewBaud) {
            port.Set(plan.OldBaud);
            if (line.Ping()) {
                return SpeedChangeResult::StayedAtOldRate;
            }
        }
    }
    port.Set(plan.StartBaud);
    return SpeedChangeResult::Silent;
}

} // namespace

SpeedAnswer SpeedAnswerOf(ExchangeResult result, int firstByte) {
    if (result == ExchangeResult::Answered) {
        return SpeedAnswer::Acknowledged;
    }
    const auto byte = static_cast<std::uint8_t>(firstByte & 0xFF);
    // A refusal with a sound NACK byte is this request's NACK; a NACK with an index out of
    // turn (ExchangeResult::NackIndexError) may answer something else.
    if (result == ExchangeResult::Refused && IsAcknowledgeByte(byte)) {
        const Acknowledge decoded = DecodeAcknowledge(byte);
        if (decoded.ParityOk && !decoded.Ack) {
            return SpeedAnswer::Refused;
        }
    }
    return SpeedAnswer::Unknown;
}

SpeedChangeResult ChangeLineSpeed(const SpeedChangeLine& line, const SpeedChangePlan& plan) {
    for (int attempt = 0; attempt < plan.Attempts; ++attempt) {
        if (attempt > 0) {
            line.Pause();
        }
        switch (line.Send()) {
        case SpeedAnswer::Refused:
            break;
        case SpeedAnswer::Acknowledged:
            line.SetRate(plan.NewBaud);
            if (!plan.ProveAcknowledged || line.Ping()) {
                return SpeedChangeResult::Switched;
            }
            // The unit took the rate and does not answer at it: its clock cannot make it.
            line.SetRate(plan.StartBaud);
            return SpeedChangeResult::Silent;
        case SpeedAnswer::Unknown:
            return FindUnit(line, plan);
        }
    }
    return SpeedChangeResult::Refused;
}

} // namespace tarnwick
