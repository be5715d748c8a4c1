#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace tarnwick {

// How reading a file went.
enum class FileReadStatus {
    Read,       // Bytes hold the file's bytes (up to the limit asked for)
    CantOpen,   // the file could not be opened
    ReadFailed, // it opened, but reading it failed
};

// A file read once, from its start: what a reader hands on as data to code that opens no
// files itself.
struct FileContents {
    FileReadStatus Status = FileReadStatus::CantOpen;
    std::string Bytes;
    // The file's length: its size for a regular file, else the bytes read.
    std::int64_t Length = 0;
    // The last-write time of a regular file.
    std::optional<std::time_t> LastWrite;
    // The system's reason when it could not be opened or read.
    std::string Problem;
};

} // namespace tarnwick
