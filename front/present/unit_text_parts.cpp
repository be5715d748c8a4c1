#include "front/present/unit_text_parts.h"

#include <array>

namespace tarnwick {

const char* CommandSetName(int commandSet) {
    switch (commandSet) {
    case 0:
        return "BASIC";
    case 1:
        return "ADVANCED";
    case 2:
        return "ADVANCED REV";
    case 5:
        return "ADVANCED HS";
    case 6:
        return "ADVANCED REV HS";
    default:
        return "unknown";
    }
}

char CustomerLetter(int customerVersion) {
    if (customerVersion >= 0 && customerVersion <= 9) {
        return static_cast<char>('0' + customerVersion);
    }
    if (customerVersion >= 200 && customerVersion <= 255) {
        return static_cast<char>((customerVersion + 121) % 256);
    }
    return '?';
}

int BootLockMode(int bits) {
    constexpr std::array<int, 4> modes = {3, 4, 2, 1};
    return modes[static_cast<unsigned>(bits) & 3U];
}

int LockBitMode(int bits) {
    constexpr std::array<int, 4> modes = {3, 0, 2, 1};
    return modes[static_cast<unsigned>(bits) & 3U];
}

std::string BitText(std::uint8_t byte) {
    std::string text;
    for (int bit = 7; bit >= 0; --bit) {
        text.push_back(((byte >> bit) & 1) != 0 ? '1' : '0');
        if (bit == 4) {
            text.push_back('_');
        }
    }
    return text + "  ";
}

} // namespace tarnwick
