/*
 * Builds command frames and takes answers apart, purely on the bytes given. Commands and messages
 * are scrambled by different rules, so the two routines here do not undo each other.
 */
#include "link/frame_codec.h"

#include "link/frame_crc.h"

#include <algorithm>

namespace tarnwick {

std::size_t BuildCommandFrame(std::uint8_t code, std::span<const std::uint8_t> data,
                              std::uint8_t key, std::span<std::uint8_t, kMaxCommandFrame> out) {
    const std::size_t n = std::min(data.size(), kMaxFrameData);
    out[0] = code;
    out[1] = LengthByte(n);
    const bool scrambled = IsScrambledCommand(code);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t plain = data[i];
        // The position is added after the key, modulo 256, so equal bytes come out different: with
        // key 0x22, two bytes 0x10 become 0x33 and 0x34.
        out[2 + i] = scrambled ? static_cast<std::uint8_t>((plain ^ key) + i + 1) : plain;
    }
    // Covers code, length and the data as sent, so it has to follow the scrambling. Three data
    // bytes make a frame of 7.
    const std::uint16_t crc = FrameCrc(out.first(n + 2));
    out[2 + n] = static_cast<std::uint8_t>(crc & 0xFFU);
    out[3 + n] = static_cast<std::uint8_t>(crc >> 8U);
    return n + 4;
}

// 0xF2 decodes as an ACK with index 2: bit 4 alone gives bit 6, bit 1 alone gives bit 5, and both
// match.
Acknowledge DecodeAcknowledge(std::uint8_t byte) {
    auto bit = [byte](unsigned n) { return (byte >> n) & 1U; };
    const unsigned bit6 = bit(0) ^ bit(2) ^ bit(4);
    const unsigned bit5 = bit(1) ^ bit(3);
    return {bit(6) == bit6 && bit(5) == bit5, (byte & 0x10U) != 0, byte & 0x0F};
}

bool MessageChecksumOk(std::span<const std::uint8_t> message) {
    // Also keeps the subtraction below from wrapping on a short message.
    if (message.size() < kMessageHeader + 2) {
        return false;
    }
    const std::size_t end = message.size() - 2;
    const auto sent = static_cast<std::uint16_t>(message[end] | (message[end + 1] << 8U));
    return FrameCrc(message.first(end)) == sent;
}

void DescrambleMessageData(std::span<std::uint8_t> data, std::uint8_t lengthByte,
                           std::uint8_t key) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The offset falls with the position: with key 0x22 and length 3, a first byte 0x35 gives
        // 0x32 and then 0x10. A length byte of 0 for 256 works unchanged, as the sum is cut to 8
        // bits.
        data[i] = static_cast<std::uint8_t>((data[i] + i - lengthByte) ^ key);
    }
}

std::array<std::uint8_t, 4> LittleEndian(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8U),
            static_cast<std::uint8_t>(value >> 16U), static_cast<std::uint8_t>(value >> 24U)};
}

} // namespace tarnwick
