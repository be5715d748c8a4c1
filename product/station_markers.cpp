#include "product/station_markers.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/app_paths.h"
#include "platform/unique_file.h"

namespace tarnwick {

namespace {

// Lines are read in pieces of at most this many bytes; a longer line goes on as the
// next piece.
constexpr std::size_t kLinePiece = 254;

// The next piece of a line as a text-mode read gives it: CR LF reads as LF, and the
// piece ends after a LF or when it is full. False at the end of the file or on a read
// error (a folder by the marker's name, a failing disk), which ends the reading.
bool ReadPiece(std::FILE* in, std::string& piece) {
    piece.clear();
    while (piece.size() < kLinePiece) {
        int c = std::getc(in);
        if (c == EOF) {
            break;
        }
        if (c == '\r') {
            const int next = std::getc(in);
            if (next == '\n') {
                c = next;
            } else if (next != EOF) {
                (void)std::ungetc(next, in);
            }
        }
        piece.push_back(static_cast<char>(c));
        if (c == '\n') {
            break;
        }
    }
    return !piece.empty();
}

// The station number after "PC": a C integer (spaces and sign allowed, 0x hexadecimal,
// leading 0 octal), or nothing when no number follows.
bool ReadStationNumber(std::string_view afterPc, long& number) {
    const std::string text(afterPc);
    char* end = nullptr;
    number = std::strtol(text.c_str(), &end, 0);
    return end != text.c_str();
}

} // namespace

std::uint8_t TestStationNumberOfFile(const std::filesystem::path& markerFile) {
    const UniqueFile file = OpenFile(markerFile, "rbe");
    if (!file) {
        return kTestModeOff;
    }
    int value = kTestModeOff;
    std::string piece;
    while (ReadPiece(file.get(), piece)) {
        // The line ends at a NUL byte, as a C string read from the file would.
        std::string_view line(piece.c_str());
        if (!line.empty() && line.back() == '\n') {
            line.remove_suffix(1);
        }
        if (line == "TEST_ENABLE" && value == kTestModeOff) {
            value = kTestModeNoStation;
        }
        const std::size_t pc = line.find("PC");
        long number = 0;
        if (pc != std::string_view::npos && ReadStationNumber(line.substr(pc + 2), number)) {
            value = number <= 0 || number >= 250 ? kTestModeStationOutOfRange
                                                 : static_cast<int>(number);
        }
    }
    return static_cast<std::uint8_t>(value);
}

std::uint8_t TestStationNumber() {
    return TestStationNumberOfFile(StationFolder() / kTestModeMarkerName);
}

bool NonVerifyMarkerPresent() {
    std::error_code error;
    return std::filesystem::exists(StationFolder() / kNonVerifyMarkerName, error);
}

} // namespace tarnwick
