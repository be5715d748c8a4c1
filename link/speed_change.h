#pragma once

#include "link/line_exchange.h"

#include <functional>

namespace tarnwick {

// How the unit answered one speed command (0x02).
enum class SpeedAnswer {
    Acknowledged, // the unit took the code and switches right after its answer
    Refused,      // a NACK: the unit did not take the command and stays where it is
    Unknown,      // no answer, or a damaged one: the unit may have switched or not
};

// The answer of a speed command from SendCommand's result and the first byte read for it.
SpeedAnswer SpeedAnswerOf(ExchangeResult result, int firstByte);

// The link's side of a speed change.
struct SpeedChangeLine {
    // Sends the speed command once and tells what its answer says.
    std::function<SpeedAnswer()> Send;
    // Switches the port (only the port) to a rate.
    std::function<void(int baud)> SetRate;
    // Whether the unit answers a ping at the port's rate.
    std::function<bool()> Ping;
    // The pause between two tries of a command.
    std::function<void()> Pause;
};

struct SpeedChangePlan {
    int NewBaud = 0;
    // The rate unit and port share before the change.
    int OldBaud = 0;
    // The rate a unit starts at: where the link looks for a unit it lost.
    int StartBaud = 0;
    // An acknowledged change is proven by a ping at the new rate (a chosen rate: the unit's
    // clock may not make it).
    bool ProveAcknowledged = false;
    // Tries of the command while the unit refuses it, and rounds of pings while its answer
    // is unknown.
    int Attempts = 3;
};

enum class SpeedChangeResult {
    Switched,        // unit and port run at the new rate
    StayedAtOldRate, // the unit was found at the old rate; the port is back there
    Refused,         // every try was refused; unit and port stay at the old rate
    Silent,          // the unit answered at no rate; the port is at the start rate
};

// A refused command is sent again; the port follows only an acknowledge. When the answer is
// unknown the unit is looked for with pings, at the new rate first and then at the old one,
// and the link goes on at the rate it answers on.
SpeedChangeResult ChangeLineSpeed(const SpeedChangeLine& line, const SpeedChangePlan& plan);

} // namespace tarnwick
