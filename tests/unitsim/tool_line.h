#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::unitsim::test {

using Bytes = std::vector<std::uint8_t>;

// The tool's end of the line in these tests: the slave side of the unit's pseudo-terminal,
// raw, written and read byte for byte. The protocol arithmetic below is the line format
// restated independently of the unit's code.
class ToolLine {
public:
    explicit ToolLine(const std::string& device);
    ~ToolLine();
    ToolLine(const ToolLine&) = delete;
    ToolLine& operator=(const ToolLine&) = delete;

    bool Open() const { return fd_ >= 0; }
    // Sets the line rate as a termios speed constant (B57600, B115200, ...).
    void SetRate(unsigned speed) const;
    void Write(const Bytes& bytes) const;
    // Reads up to `count` bytes, each within `timeout` of the previous one.
    Bytes Read(std::size_t count, std::chrono::milliseconds timeout) const;
    // Reads until nothing arrives for `quiet`.
    Bytes Drain(std::chrono::milliseconds quiet) const;
    // Sends a frame and reads an answer of `answerLength` bytes.
    Bytes Exchange(const Bytes& frame, std::size_t answerLength,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(1000)) const;

private:
    int fd_ = -1;
};

std::uint16_t TestCrc(const Bytes& bytes);
// A command frame as the tool sends it, data scrambled for codes ending in 8.
Bytes CommandFrame(std::uint8_t code, const Bytes& data, std::uint8_t key = 0x4B);
// The plain data of a message; empty when its checksum is wrong.
Bytes MessageData(const Bytes& message, std::uint8_t key = 0x4B);
// The acknowledge bytes of the line format, written out: ACK and NACK by index.
extern const Bytes kAckByIndex;
extern const Bytes kNackByIndex;

} // namespace tarnwick::unitsim::test
