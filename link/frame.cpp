#include "link/czutchan.h"

#include "link/bootloader_protocol.h"

#include <array>
#include <chrono>
#include <optional>

namespace tarnwick {

void CZUTchan::SetFrameTrace(FrameTraceSink sink) {
    const std::lock_guard guard(traceLock_);
    trace_ = std::move(sink);
}

void CZUTchan::Trace(FrameTraceEvent::Direction dir, FrameTraceEvent::Kind what,
                     std::span<const std::uint8_t> bytes) const {
    // A sink replaced while the worker traces is never called after SetFrameTrace returned.
    const std::lock_guard guard(traceLock_);
    // The sink runs on the exchanging thread with the lock held, so a slow one delays the line. It
    // must copy bytes it wants to keep: DrainLine reuses its buffer after the call.
    if (trace_) {
        trace_(FrameTraceEvent{std::chrono::steady_clock::now(), dir, what, bytes});
    }
}

int CZUTchan::SendCommand(int code, int count, std::span<std::uint8_t> data) {
    if (DeviceGone()) {
        // Nothing reaches a unit any more; the note of the exchange that found the device
        // gone stays the trace text.
        return kNoAnswer;
    }
    const std::span<const std::uint8_t> frame =
        exchange_.Command(code, count, data, settings_.ScrambleKey);
    if (PortHandle) {
        (void)PortHandle->Write(frame);
    }
    Trace(FrameTraceEvent::Direction::ToUnit, FrameTraceEvent::Kind::Command, frame);
    const int result = ReadAnswer();
    if (result != kAnswered) {
        exchange_.NoteFailedCommand();
    }
    return result;
}

int CZUTchan::ReadAnswer() {
    for (;;) {
        std::uint8_t byte = 0;
        const bool got = ReadByte(byte) == 1;
        // A read that brought no byte is handed over as well, as an empty optional, so that
        // exchange_ can decide on silence too. The loop has no other way out than its verdict.
        const LineExchange::Step step =
            exchange_.Take(got ? std::optional<std::uint8_t>(byte) : std::nullopt);
        if (step.What != LineExchange::Heard::Nothing) {
            Trace(FrameTraceEvent::Direction::FromUnit,
                  step.What == LineExchange::Heard::Acknowledge ? FrameTraceEvent::Kind::Ack
                                                                : FrameTraceEvent::Kind::Message,
                  step.Bytes);
        }
        if (step.Outcome == LineExchange::Verdict::Decided) {
            if (step.Drain) {
                DrainLine();
            }
            return step.Result;
        }
    }
}

void CZUTchan::DrainLine() {
    const int timeout = CurrentTimeout;
    if (!PortHandle || timeout <= 0) {
        return;
    }
    // Shortens the timeout so that a brief silence ends the drain. No path between here and the
    // last line may return, or later answers would be read with the short timeout.
    SetTimeout(LineDrain::kQuietMs);
    const LineDrain drain(std::chrono::steady_clock::now());
    std::array<std::uint8_t, 64> drained{};
    std::size_t n = 0;
    auto traceDrained = [&] {
        if (n > 0) {
            Trace(FrameTraceEvent::Direction::FromUnit, FrameTraceEvent::Kind::Raw,
                  std::span<const std::uint8_t>(drained.data(), n));
            n = 0;
        }
    };
    std::uint8_t byte = 0;
    while (StopRequested == 0 && drain.ReadOn(std::chrono::steady_clock::now()) &&
           ReadByte(byte) == 1) {
        drained.at(n++) = byte;
        // Passing on a full buffer resets n, which keeps the index in range: 150 drained bytes are
        // traced as 64, 64 and 22.
        if (n == drained.size()) {
            traceDrained();
        }
    }
    traceDrained();
    SetTimeout(timeout);
}

int CZUTchan::Ping() {
    auto answer = [this] {
        exchange_.Expect(kPingByte, false, settings_.ScrambleKey);
        return ReadAnswer();
    };
    if (DeviceGone()) {
        return 1;
    }
    WriteByte(kPingByte);
    if (answer() == kAnswered) {
        return 0;
    }
    if (DeviceGone()) {
        return 1;
    }
    WriteByte(kPingByte);
    return answer() == kAnswered ? 0 : 1;
}

} // namespace tarnwick
