#pragma once

// The unit's side of the line protocol, written out in the tests independently of the
// link code (except the checksum, which the frame tests pin to its check values).

#include "link/frame_crc.h"
#include "tests/support/raw_pty.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tarnwick::testing {

// An acknowledge byte: bit 7 set, bit 6 = b0^b2^b4, bit 5 = b1^b3, bit 4 ACK, bits 3-0 index.
inline std::uint8_t AckByte(int index, bool ack) {
    unsigned low = (static_cast<unsigned>(index) & 0x0FU) | (ack ? 0x10U : 0U);
    unsigned b6 = (low ^ (low >> 2U) ^ (low >> 4U)) & 1U;
    unsigned b5 = ((low >> 1U) ^ (low >> 3U)) & 1U;
    return static_cast<std::uint8_t>(0x80U | (b6 << 6U) | (b5 << 5U) | low);
}

// A message from the unit: first byte, index, length byte (0 for 256), data scrambled
// so that the tool's plain byte i is ((r + i - Lb) mod 256) XOR K, checksum low first.
inline Bytes UnitMessage(std::uint8_t first, int index, const Bytes& plain, std::uint8_t key) {
    const auto lengthByte = static_cast<std::uint8_t>(plain.size() & 0xFFU);
    Bytes m{first, static_cast<std::uint8_t>(index), lengthByte};
    for (std::size_t i = 0; i < plain.size(); ++i) {
        m.push_back(static_cast<std::uint8_t>((plain[i] ^ key) - i + lengthByte));
    }
    std::uint16_t crc = FrameCrc(m);
    m.push_back(static_cast<std::uint8_t>(crc & 0xFFU));
    m.push_back(static_cast<std::uint8_t>(crc >> 8U));
    return m;
}

// Reverses the tool's scrambling of command data: line byte = ((d XOR K) + i + 1).
inline Bytes Unscramble(const Bytes& line, std::uint8_t key) {
    Bytes plain;
    for (std::size_t i = 0; i < line.size(); ++i) {
        plain.push_back(static_cast<std::uint8_t>((line[i] - i - 1) ^ key));
    }
    return plain;
}

// One thing the tool sent: a raw byte (bit 7 set, such as 0xBF) or a whole frame.
struct Incoming {
    Bytes Wire;
    bool Raw() const { return Wire.size() == 1; }
    std::uint8_t Code() const { return Wire.at(0); }
    std::size_t Count() const { return Wire.at(1) == 0 ? 256 : Wire.at(1); }
    Bytes Data() const { return Bytes(Wire.begin() + 2, Wire.end() - 2); }
};

// Reads the next raw byte or frame from the master side; nullopt at timeout.
inline std::optional<Incoming> ReceiveIncoming(const RawPty& pty, int timeoutMs) {
    Bytes first = pty.Receive(1, timeoutMs);
    if (first.empty()) {
        return std::nullopt;
    }
    if ((first[0] & 0x80U) != 0) {
        return Incoming{first};
    }
    Bytes length = pty.Receive(1, 500);
    if (length.empty()) {
        return Incoming{first};
    }
    std::size_t count = length[0] == 0 ? 256 : length[0];
    Bytes rest = pty.Receive(count + 2, 1000);
    Bytes wire{first[0], length[0]};
    wire.insert(wire.end(), rest.begin(), rest.end());
    return Incoming{wire};
}

// A unit played by a thread: every raw byte or frame the tool sends is recorded and
// handed to the answer function, whose bytes go back on the line.
class ScriptedUnit {
public:
    using Answer = std::function<Bytes(const Incoming&, int ordinal)>;

    ScriptedUnit(RawPty& pty, Answer answer) : pty_(pty), answer_(std::move(answer)) {
        thread_ = std::thread([this] { Run(); });
    }
    ScriptedUnit(const ScriptedUnit&) = delete;
    ScriptedUnit& operator=(const ScriptedUnit&) = delete;
    ~ScriptedUnit() { Stop(); }

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    std::vector<Incoming> Seen() const {
        std::lock_guard guard(lock_);
        return seen_;
    }

private:
    void Run() {
        int ordinal = 0;
        while (!stop_) {
            auto incoming = ReceiveIncoming(pty_, 20);
            if (!incoming) {
                continue;
            }
            {
                std::lock_guard guard(lock_);
                seen_.push_back(*incoming);
            }
            Bytes reply = answer_(*incoming, ordinal++);
            if (!reply.empty()) {
                pty_.Send(reply);
            }
        }
    }

    RawPty& pty_;
    Answer answer_;
    mutable std::mutex lock_;
    std::vector<Incoming> seen_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Counts the unit's answers 1, 2, ... 15, 2, ... as a bootloader does.
class UnitSequence {
public:
    int Next() {
        index_ = index_ >= 15 ? 2 : index_ + 1;
        return index_;
    }
    int Current() const { return index_; }
    void Reset() { index_ = 0; }

private:
    int index_ = 0;
};

} // namespace tarnwick::testing
