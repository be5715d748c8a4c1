#pragma once

#include <array>
#include <cstdint>

namespace tarnwick {

// A serial line's settings as the kernel keeps them (the termios2 record), copied into a
// type of our own so that users never include the kernel's termios headers.
struct LineSettings {
    std::uint32_t InputFlags = 0;
    std::uint32_t OutputFlags = 0;
    std::uint32_t ControlFlags = 0;
    std::uint32_t LocalFlags = 0;
    std::uint8_t LineDiscipline = 0;
    std::array<std::uint8_t, 19> ControlChars{};
    std::uint32_t InputSpeed = 0;
    std::uint32_t OutputSpeed = 0;

    bool operator==(const LineSettings&) const = default;
};

// Line settings through TCGETS2/TCSETS2, which keep any rate (BOTHER) where glibc's
// tcgetattr/tcsetattr would lose a custom one. Each returns false when the call fails.
bool ReadLineSettings(int fd, LineSettings& settings);
bool WriteLineSettings(int fd, const LineSettings& settings);

// Raw 8N1, receiver on, modem lines ignored, no flow control, at baud. Rates of the
// standard set are set by their code, every other rate as BOTHER.
bool WriteRawLine(int fd, int baud);

// Whether the driver takes baud and runs within kRateTolerancePercent of it (drivers round
// a custom rate to what their clock divides to, and report that); the settings in force
// are put back.
inline constexpr int kRateTolerancePercent = 2;
bool ProbeRate(int fd, int baud);

// The output rate of a settings record in baud (0 when unknown).
int LineSettingsBaud(const LineSettings& settings);

// Asks a USB serial adapter's driver to pass received bytes on at once instead of
// holding them for its latency timer. Drivers that refuse are left as they are.
void RequestLowLatency(int fd);

} // namespace tarnwick
