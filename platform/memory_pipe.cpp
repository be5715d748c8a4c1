#include "platform/memory_pipe.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace tarnwick {

namespace {

// Both ends own it through a shared_ptr, so it outlives whichever end goes first.
struct PipeState {
    std::mutex lock;
    std::condition_variable changed;
    std::array<std::deque<std::uint8_t>, 2> queues; // queues[i] is read by end i
    std::array<bool, 2> open{true, true};
    std::array<bool, 2> cancelled{false, false};
};

class PipeEnd final : public SerialTransport {
public:
    PipeEnd(std::shared_ptr<PipeState> state, int side, int highestRate)
        : state_(std::move(state)), side_(side), highestRate_(highestRate) {}

    ~PipeEnd() override {
        std::lock_guard guard(state_->lock);
        state_->open.at(side_) = false;
        state_->changed.notify_all();
    }

    std::size_t Read(std::span<std::uint8_t> buffer, int firstByteMs) override {
        std::unique_lock guard(state_->lock);
        auto& queue = state_->queues.at(side_);
        auto ready = [&] { return !queue.empty() || state_->cancelled.at(side_); };
        if (firstByteMs < 0) {
            state_->changed.wait(guard, ready);
        } else {
            state_->changed.wait_for(guard, std::chrono::milliseconds(firstByteMs), ready);
        }
        if (state_->cancelled.at(side_)) {
            return 0;
        }
        std::size_t count = std::min(buffer.size(), queue.size());
        std::copy_n(queue.begin(), count, buffer.begin());
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
        return count;
    }

    std::size_t Write(std::span<const std::uint8_t> bytes, int /*stallMs*/) override {
        std::lock_guard guard(state_->lock);
        const int other = 1 - side_;
        // The queue has no size limit here, so a write is taken whole or refused, with no stall to
        // time.
        if (!state_->open.at(other) || state_->cancelled.at(side_)) {
            return 0;
        }
        state_->queues.at(other).insert(state_->queues.at(other).end(), bytes.begin(), bytes.end());
        state_->changed.notify_all();
        return bytes.size();
    }

    // Bytes written are in the other end's queue at once.
    bool Drain() override { return true; }
    bool SetRate(int baud) override {
        if (!CanRunRate(baud)) {
            return false;
        }
        rate_ = baud;
        return true;
    }
    int Rate() override { return rate_; }
    bool CanRunRate(int baud) override {
        return baud > 0 && (highestRate_ == 0 || baud <= highestRate_);
    }
    void DiscardInput() override {
        std::lock_guard guard(state_->lock);
        state_->queues.at(side_).clear();
    }
    bool KeepLine() override {
        kept_ = rate_;
        return true;
    }
    bool RestoreLine() override {
        if (!kept_) {
            return false;
        }
        rate_ = *kept_;
        return true;
    }
    void SetCancelled(bool cancelled) override {
        std::lock_guard guard(state_->lock);
        state_->cancelled.at(side_) = cancelled;
        state_->changed.notify_all();
    }
    bool Vanished() const override {
        std::lock_guard guard(state_->lock);
        return !state_->open.at(1 - side_);
    }
    std::uint64_t SystemCalls() const override { return 0; }

private:
    std::shared_ptr<PipeState> state_;
    int side_;
    int highestRate_;
    int rate_ = 0; // none set yet
    std::optional<int> kept_;
};

} // namespace

std::pair<std::unique_ptr<SerialTransport>, std::unique_ptr<SerialTransport>>
MakeMemoryPipe(int highestRate) {
    auto state = std::make_shared<PipeState>();
    // The sides must be 0 and 1, since 1 - side_ picks the peer.
    return {std::make_unique<PipeEnd>(state, 0, highestRate),
            std::make_unique<PipeEnd>(state, 1, highestRate)};
}

} // namespace tarnwick
