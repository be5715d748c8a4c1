/*
 * Simulates the unit's side of the link so that whole programming sequences can run against it.
 * Each incoming frame reaches Answer, which holds lock_ while it handles silence, announcing and
 * the fault rule; Execute then applies the command to the address, buffer, flash and memory and
 * builds the reply. Acknowledges and messages draw on one shared sequence, as the link expects. An
 * optional second thread sends the power-on bytes and shares only atomic flags with the rest.
 */
#pragma once

// A small bootloader played by the test over a raw pseudo-terminal: an address
// register, a page buffer and flash in pages, answering the commands the link's
// primitives use. Faults are injected per incoming frame.

#include "tests/link/unit_bytes.h"

#include <map>

namespace tarnwick::testing {

class PageUnit {
public:
    // Nack refuses the command without running it. The other faults strike after it has run, so a
    // tool that repeats the command meets the changed state.
    enum class Fault { None, DropAnswer, CorruptAnswer, LateAnswer, Nack };
    using FaultRule = std::function<Fault(const Incoming&, int ordinal)>;

    PageUnit(RawPty& pty, std::size_t pageSize, std::size_t pages, std::uint8_t key, int lateMs = 0)
        : pageSize_(pageSize), flash_(pageSize * pages, 0xFF), key_(key), lateMs_(lateMs),
          unit_(pty, [this](const Incoming& in, int ordinal) { return Answer(in, ordinal); }) {}

    ~PageUnit() {
        // The flag has to be set before the join, or the announcer would never leave its loop. The
        // pty must outlive this object, since the thread uses it by reference.
        stopAnnouncer_ = true;
        if (announcer_.joinable()) {
            announcer_.join();
        }
        unit_.Stop();
    }
    // The callback inside unit_ holds this object's address, so a copy would answer with the
    // original's state.
    PageUnit(const PageUnit&) = delete;
    PageUnit& operator=(const PageUnit&) = delete;

    // A unit just powered on: it sends 0xEF every 10 ms until the tool answers with
    // 0xBF (which it does not acknowledge), and again after each leave command 0x0F.
    void StartAnnouncing(RawPty& pty) {
        // announces_ stays set so that command 0x0F can start the announcing again. Call this at
        // most once: assigning to a thread that is still joinable ends the program.
        announces_ = true;
        announcing_ = true;
        announcer_ = std::thread([this, &pty] {
            while (!stopAnnouncer_) {
                if (announcing_ && !silent_) {
                    pty.Send({0xEF});
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    // A silent unit reads everything and answers nothing.
    void SetSilent(bool silent) { silent_ = silent; }
    int Leaves() const { return leaves_; }

    // The rule runs with lock_ held, so it must not call SetFaults, Fill, Flash or Memory, which
    // would deadlock. An empty rule means no faults.
    void SetFaults(FaultRule rule) {
        std::lock_guard guard(lock_);
        faults_ = std::move(rule);
    }
    // The bytes must fit between address and the end of flash. A page already loaded into the
    // buffer does not change.
    void Fill(std::size_t address, const Bytes& bytes) {
        std::lock_guard guard(lock_);
        std::copy(bytes.begin(), bytes.end(), flash_.begin() + static_cast<long>(address));
    }
    Bytes Flash() const {
        std::lock_guard guard(lock_);
        return flash_;
    }
    std::map<std::uint32_t, std::uint8_t> Memory() const {
        std::lock_guard guard(lock_);
        return memory_;
    }
    std::vector<Incoming> Seen() const { return unit_.Seen(); }
    // The command codes the tool sent, raw bytes included.
    Bytes Codes() const {
        Bytes codes;
        for (const auto& in : unit_.Seen()) {
            codes.push_back(in.Code());
        }
        return codes;
    }
    void Stop() { unit_.Stop(); }

private:
    // An ACK takes the next index; a NACK repeats the current one, so a refused command uses up
    // none.
    Bytes Ack(bool ack) { return {AckByte(ack ? sequence_.Next() : sequence_.Current(), ack)}; }
    Bytes Message(std::uint8_t code, const Bytes& plain) {
        return UnitMessage(code, sequence_.Next(), plain, key_);
    }

    Bytes Answer(const Incoming& in, int ordinal) {
        std::lock_guard guard(lock_);
        if (silent_) {
            return {};
        }
        if (announcing_) {
            if (in.Raw() && in.Code() == 0xBF) {
                announcing_ = false; // taken into command mode, no acknowledge
            }
            return {};
        }
        Fault fault = faults_ ? faults_(in, ordinal) : Fault::None;
        if (fault == Fault::Nack) {
            return Ack(false);
        }
        // The reply is built even if it is then dropped, so the sequence has moved on and the next
        // answer is one index ahead of the tool.
        Bytes reply = Execute(in);
        switch (fault) {
        case Fault::DropAnswer:
            return {};
        case Fault::CorruptAnswer:
            reply.back() ^= 0x40; // an acknowledge fails its parity, a message its checksum
            return reply;
        case Fault::LateAnswer:
            // The sleep holds lock_, so Flash, Memory and the setters that lock wait as long.
            std::this_thread::sleep_for(std::chrono::milliseconds(lateMs_));
            return reply;
        default:
            return reply;
        }
    }

    Bytes Execute(const Incoming& in) {
        if (in.Raw()) {
            return Ack(true);
        }
        // Codes ending in 8, such as 0x08 and 0x68, carry scrambled data; 0x60 is plain.
        const Bytes data = (in.Code() & 0x0F) == 0x08 ? Unscramble(in.Data(), key_) : in.Data();
        const std::uint8_t code = in.Code();
        // Rounds down to the page start: with 128-byte pages, address 421 gives 3 * 128 = 384.
        std::size_t page = address_ / pageSize_ * pageSize_;
        switch (code) {
        case 0x04:
        case 0x14:
        case 0x24: {
            address_ = 0;
            // The low byte comes first, so the loop runs from the end: 00 1F gives 0x1F * 256 + 0
            // = 0x1F00.
            for (std::size_t i = data.size(); i-- > 0;) {
                address_ = address_ * 256 + data[i];
            }
            if (address_ >= flash_.size()) {
                return Ack(false);
            }
            return Ack(true);
        }
        case 0x10:
            buffer_.assign(flash_.begin() + static_cast<long>(page),
                           flash_.begin() + static_cast<long>(page + pageSize_));
            return Ack(true);
        case 0x08:
        case 0x68:
        case 0x60: {
            // 0x60 starts from an erased page each time. 0x08 and 0x68 keep what the buffer holds,
            // so a page can be loaded with 0x10 and patched, or built up in pieces.
            if (buffer_.size() != pageSize_ || code == 0x60) {
                buffer_.assign(pageSize_, 0xFF);
            }
            std::size_t offset = code == 0x60 ? 0 : address_ - page;
            // Data running past the page end is dropped, not wrapped.
            for (std::size_t i = 0; i < data.size() && offset + i < pageSize_; ++i) {
                buffer_[offset + i] = data[i];
            }
            // 0x08 only fills the buffer. The other two write the page and step to the next one,
            // so consecutive pages need no new address.
            if (code != 0x08) {
                std::copy(buffer_.begin(), buffer_.end(), flash_.begin() + static_cast<long>(page));
                address_ = page + pageSize_;
                buffer_.clear();
            }
            return Ack(true);
        }
        case 0x19: {
            // A count of 0 means 256. The read wraps at the end of flash and leaves the address
            // where it was.
            std::size_t count = data.at(0) == 0 ? 256 : data.at(0);
            Bytes out;
            for (std::size_t i = 0; i < count; ++i) {
                out.push_back(flash_.at((address_ + i) % flash_.size()));
            }
            return Message(code, out);
        }
        case 0x1B:
            return Message(code, {1, 2, 3, 4, 5, 6});
        case 0x0C:
            memory_[static_cast<std::uint32_t>(address_)] = data.at(0);
            return Ack(true);
        case 0x0D: {
            auto key = static_cast<std::uint32_t>(address_);
            // The count check keeps a read from adding an entry that Memory() would then show.
            std::uint8_t value = memory_.count(key) != 0 ? memory_[key] : std::uint8_t{0xEE};
            return Message(code, {value});
        }
        case 0x03:
            return Message(code, {0});
        case 0x0F: {
            // Built before the reset, so this acknowledge still carries the old sequence's next
            // index.
            Bytes ack = Ack(true);
            ++leaves_;
            sequence_.Reset();
            announcing_ = announces_.load();
            return ack;
        }
        default:
            return Ack(true);
        }
    }

    mutable std::mutex lock_;
    std::size_t pageSize_;
    Bytes flash_;
    Bytes buffer_;
    std::map<std::uint32_t, std::uint8_t> memory_;
    std::size_t address_ = 0;
    std::uint8_t key_;
    int lateMs_;
    UnitSequence sequence_;
    FaultRule faults_;
    std::atomic<bool> announces_{false};
    std::atomic<bool> announcing_{false};
    std::atomic<bool> silent_{false};
    std::atomic<bool> stopAnnouncer_{false};
    std::atomic<int> leaves_{0};
    // Declared after the state its callback uses, so that state exists before the first frame can
    // arrive.
    ScriptedUnit unit_;
    std::thread announcer_;
};

} // namespace tarnwick::testing
