#pragma once

#include "link/bootloader_protocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick {

// The frames of the line protocol built and read without I/O: the exchange (LineExchange)
// builds its requests and judges what it reads through them.

// An odd code is answered by a message, an even one by an acknowledge.
constexpr bool AnswersWithMessage(std::uint8_t code) {
    return (code & 0x01U) != 0;
}

// The data of a code whose low four bits are 8 travel scrambled.
constexpr bool IsScrambledCommand(std::uint8_t code) {
    return (code & 0x0FU) == 0x08U;
}

// The length byte of n data bytes (1 to 256): 256 is sent as 0.
constexpr std::uint8_t LengthByte(std::size_t n) {
    return static_cast<std::uint8_t>(n & 0xFFU);
}

// The data count of a received length byte: 0 stands for 256.
constexpr std::size_t DataCountOf(std::uint8_t lengthByte) {
    return lengthByte == 0 ? kMaxFrameData : lengthByte;
}

// The command frame of code with data (1 to 256 bytes; more are cut) scrambled with key where
// the code asks for it, in the first bytes of out; returns how many.
std::size_t BuildCommandFrame(std::uint8_t code, std::span<const std::uint8_t> data,
                              std::uint8_t key, std::span<std::uint8_t, kMaxCommandFrame> out);

// The first byte of an answer with bit 7 set is an acknowledge byte, not a message.
constexpr bool IsAcknowledgeByte(std::uint8_t first) {
    return (first & 0x80U) != 0;
}

// An acknowledge byte read: bit 6 must be the exclusive-or of bits 0, 2 and 4, bit 5 that of
// bits 1 and 3; bit 4 is set for an ACK, bits 3-0 carry the index.
struct Acknowledge {
    bool ParityOk;
    bool Ack;
    int Index;
};
Acknowledge DecodeAcknowledge(std::uint8_t byte);

// Whether a complete message (header, data, checksum) carries the checksum of its bytes.
bool MessageChecksumOk(std::span<const std::uint8_t> message);

// Descrambles a message's data in place; lengthByte as received (0 for 256).
void DescrambleMessageData(std::span<std::uint8_t> data, std::uint8_t lengthByte, std::uint8_t key);

// The unit's answer count: 1, 2, ..., 15, then 2 again.
constexpr int NextAnswerIndex(int index) {
    return index >= 15 ? 2 : index + 1;
}

// The four bytes of value, least significant first; a command sends the first 1 to 4.
std::array<std::uint8_t, 4> LittleEndian(std::uint32_t value);

} // namespace tarnwick
