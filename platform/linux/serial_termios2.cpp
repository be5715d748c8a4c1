// <asm/termbits.h> defines its own struct termios and clashes with <termios.h>:
// this file is the only one that includes it.
#include "platform/linux/serial_termios2.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <array>
#include <utility>

namespace tarnwick {

namespace {

static_assert(NCCS == std::tuple_size_v<decltype(LineSettings::ControlChars)>);

// Rates with a code of their own; every other rate (250000, 345500, 500000, 691000,
// 1000000 among them) goes through BOTHER.
constexpr std::array<std::pair<int, unsigned>, 16> kStandardRates = {{
    {50, B50},
    {75, B75},
    {110, B110},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
    {921600, B921600},
}};

void ToKernel(const LineSettings& in, termios2& out) {
    out.c_iflag = in.InputFlags;
    out.c_oflag = in.OutputFlags;
    out.c_cflag = in.ControlFlags;
    out.c_lflag = in.LocalFlags;
    out.c_line = in.LineDiscipline;
    for (std::size_t i = 0; i < in.ControlChars.size(); ++i) {
        out.c_cc[i] = in.ControlChars[i];
    }
    out.c_ispeed = in.InputSpeed;
    out.c_ospeed = in.OutputSpeed;
}

void FromKernel(const termios2& in, LineSettings& out) {
    out.InputFlags = in.c_iflag;
    out.OutputFlags = in.c_oflag;
    out.ControlFlags = in.c_cflag;
    out.LocalFlags = in.c_lflag;
    out.LineDiscipline = in.c_line;
    for (std::size_t i = 0; i < out.ControlChars.size(); ++i) {
        out.ControlChars[i] = in.c_cc[i];
    }
    out.InputSpeed = in.c_ispeed;
    out.OutputSpeed = in.c_ospeed;
}

} // namespace

bool ReadLineSettings(int fd, LineSettings& settings) {
    termios2 kernel{};
    if (::ioctl(fd, TCGETS2, &kernel) != 0) {
        return false;
    }
    FromKernel(kernel, settings);
    return true;
}

bool WriteLineSettings(int fd, const LineSettings& settings) {
    termios2 kernel{};
    ToKernel(settings, kernel);
    return ::ioctl(fd, TCSETS2, &kernel) == 0;
}

bool WriteRawLine(int fd, int baud) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) {
        return false;
    }
    t.c_iflag &= ~static_cast<unsigned>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~static_cast<unsigned>(OPOST);
    t.c_lflag &= ~static_cast<unsigned>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &=
        ~static_cast<unsigned>(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    unsigned code = BOTHER;
    for (const auto& [rate, rateCode] : kStandardRates) {
        if (rate == baud) {
            code = rateCode;
        }
    }
    t.c_cflag |= code;
    t.c_ispeed = static_cast<unsigned>(baud);
    t.c_ospeed = static_cast<unsigned>(baud);
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

bool ProbeRate(int fd, int baud) {
    termios2 saved{};
    if (baud <= 0 || ::ioctl(fd, TCGETS2, &saved) != 0) {
        return false;
    }
    termios2 taken{};
    const bool set = WriteRawLine(fd, baud) && ::ioctl(fd, TCGETS2, &taken) == 0;
    const bool restored = ::ioctl(fd, TCSETS2, &saved) == 0;
    if (!set || !restored) {
        return false;
    }
    const long actual = static_cast<long>(taken.c_ospeed);
    const long off = actual > baud ? actual - baud : baud - actual;
    return off * 100 <= static_cast<long>(baud) * kRateTolerancePercent;
}

int LineSettingsBaud(const LineSettings& settings) {
    unsigned code = settings.ControlFlags & CBAUD;
    if (code == BOTHER) {
        return static_cast<int>(settings.OutputSpeed);
    }
    for (const auto& [rate, rateCode] : kStandardRates) {
        if (rateCode == code) {
            return rate;
        }
    }
    return 0;
}

} // namespace tarnwick
