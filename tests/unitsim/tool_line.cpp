/*
 * Plays the tool's side of the serial line for the unit tests. ToolLine moves raw bytes through a
 * terminal device, while the free functions build command frames and take messages apart without
 * touching the line. Failures show as short or empty results, not as exceptions.
 */
#include "tool_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace tarnwick::unitsim::test {

// The extern declarations in the header give both tables external linkage; a const at namespace
// scope would otherwise be private to its source file.
const Bytes kAckByIndex{0xD0, 0x91, 0xF2, 0xB3, 0x94, 0xD5, 0xB6, 0xF7,
                        0xF8, 0xB9, 0xDA, 0x9B, 0xBC, 0xFD, 0x9E, 0xDF};
const Bytes kNackByIndex{0x80, 0xC1, 0xA2, 0xE3, 0xC4, 0x85, 0xE6, 0xA7,
                         0xA8, 0xE9, 0x8A, 0xCB, 0xEC, 0xAD, 0xCE, 0x8F};

ToolLine::ToolLine(const std::string& device)
    : fd_(::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (fd_ < 0) {
        return;
    }
    // Raw mode stops the terminal layer from echoing, translating line ends or holding input back
    // until a newline, which would corrupt binary frames.
    termios settings{};
    ::tcgetattr(fd_, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(fd_, TCSANOW, &settings);
}

ToolLine::~ToolLine() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void ToolLine::SetRate(unsigned speed) const {
    termios settings{};
    ::tcgetattr(fd_, &settings);
    ::cfsetspeed(&settings, speed);
    ::tcsetattr(fd_, TCSANOW, &settings);
}

void ToolLine::Write(const Bytes& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// The timeout starts again for each byte, so a slow answer may take up to count times as long.
// Reading single bytes leaves what follows the requested count for the next call.
Bytes ToolLine::Read(std::size_t count, std::chrono::milliseconds timeout) const {
    Bytes bytes;
    while (bytes.size() < count) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0 ||
            (ready.revents & POLLIN) == 0) {
            break;
        }
        std::uint8_t byte = 0;
        if (::read(fd_, &byte, 1) != 1) {
            break;
        }
        bytes.push_back(byte);
    }
    return bytes;
}

Bytes ToolLine::Drain(std::chrono::milliseconds quiet) const {
    Bytes bytes;
    for (;;) {
        Bytes more = Read(1, quiet);
        if (more.empty()) {
            return bytes;
        }
        bytes.push_back(more[0]);
    }
}

Bytes ToolLine::Exchange(const Bytes& frame, std::size_t answerLength,
                         std::chrono::milliseconds timeout) const {
    Write(frame);
    return Read(answerLength, timeout);
}

// Bits enter at the low end, lowest bit of each byte first, into a register starting at 1. The
// single byte 0x01 gives 3 after one step and 0x0180 after eight.
std::uint16_t TestCrc(const Bytes& bytes) {
    unsigned reg = 1;
    for (std::uint8_t byte : bytes) {
        for (int bit = 0; bit < 8; ++bit) {
            const unsigned carry = reg >> 15U;
            reg = ((reg << 1U) | ((byte >> bit) & 1U)) & 0xFFFFU;
            reg ^= carry != 0 ? 0x1083U : 0U;
        }
    }
    return static_cast<std::uint16_t>(reg);
}

// The checksum covers the scrambled bytes and is sent low byte first. With key 0x4B, a first data
// byte 0x10 becomes 0x5B, then 0x5C. 256 data bytes give length byte 0.
Bytes CommandFrame(std::uint8_t code, const Bytes& data, std::uint8_t key) {
    Bytes frame{code, static_cast<std::uint8_t>(data.size() & 0xFF)};
    for (std::size_t i = 0; i < data.size(); ++i) {
        frame.push_back((code & 0x0F) == 8 ? static_cast<std::uint8_t>((data[i] ^ key) + i + 1)
                                           : data[i]);
    }
    const std::uint16_t crc = TestCrc(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

Bytes MessageData(const Bytes& message, std::uint8_t key) {
    if (message.size() < 5) {
        return {};
    }
    const std::size_t length = message[2] == 0 ? 256 : message[2];
    if (message.size() != length + 5) {
        return {};
    }
    const Bytes covered(message.begin(), message.begin() + static_cast<long>(length + 3));
    const unsigned crc = message[length + 3] | (message[length + 4] << 8U);
    if (TestCrc(covered) != crc) {
        return {};
    }
    Bytes plain;
    // The offset shrinks along the message: with length 2, two plain bytes 0x10 arrive as 0x5D and
    // 0x5C.
    for (std::size_t i = 0; i < length; ++i) {
        plain.push_back(static_cast<std::uint8_t>((message[3 + i] + i - message[2]) ^ key));
    }
    return plain;
}

} // namespace tarnwick::unitsim::test
