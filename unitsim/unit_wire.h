#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick::unitsim {

// The unit's own half of the line protocol. It is written apart from the link on purpose:
// the tests pin both halves to the same byte vectors, so a mistake shared by the two
// cannot hide.

inline constexpr std::uint8_t kPingByte = 0xBF;
inline constexpr std::uint8_t kAnnounceByte = 0xEF;
inline constexpr std::uint8_t kDefaultScrambleKey = 0x4B;

// 16-bit checksum of frames and pages: register starts at 1, data bits enter at bit 0,
// least significant bit first, feedback 0x1083 from bit 15.
std::uint16_t UnitFrameCrc(std::span<const std::uint8_t> bytes);

// Data of a command frame whose code ends in 8 arrives scrambled.
constexpr bool CommandIsScrambled(std::uint8_t code) {
    return (code & 0x0F) == 0x08;
}

// Plain value of data byte `position` of a received command frame.
constexpr std::uint8_t DescrambleCommandByte(std::uint8_t onLine, std::size_t position,
                                             std::uint8_t key) {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(onLine - position - 1) ^ key);
}

// Line value of data byte `position` of an answer message with length byte `lengthByte`
// (0 for 256); the tool gets the plain byte back as ((r + i - Lb) mod 256) XOR K.
constexpr std::uint8_t ScrambleAnswerByte(std::uint8_t plain, std::size_t position,
                                          std::uint8_t lengthByte, std::uint8_t key) {
    return static_cast<std::uint8_t>((plain ^ key) - position + lengthByte);
}

// The acknowledge byte: bit 7 set, bit 6 = b0^b2^b4, bit 5 = b1^b3, bit 4 ACK, bits 3-0 index.
std::uint8_t AcknowledgeByte(int index, bool ack);

// Answer indices run 1, 2, ... 15, 2, 3, ...: the index after 15 is 2.
constexpr int NextAnswerIndex(int index) {
    return index >= 15 ? 2 : index + 1;
}

// Line rate selected by a speed code of command 0x02; every code not listed is 57600.
long BaudOfSpeedCode(int code);

inline constexpr long kStartBaud = 57600;

} // namespace tarnwick::unitsim
