#pragma once

#include "front/session/frame_trace_file.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tarnwick::cli {

// The trace file of one port of a station: the port's name (COM3, or the device's file name
// for a path such as /dev/ttyUSB0) before the extension of the file given, so that
// "trace.txt" becomes "trace.COM3.txt".
std::filesystem::path PortTracePath(const std::filesystem::path& base, const std::string& port);

// --trace of a station: one file per port, opened at the port's first use and kept for the
// whole run, so that a port that goes and comes back goes on in its file.
class StationTraces {
public:
    explicit StationTraces(std::filesystem::path base) : Base_(std::move(base)) {}

    bool Wanted() const { return !Base_.empty(); }
    // A sink writing into the port's file; empty, with problem set, when the file cannot be
    // written. The file lives as long as this object.
    FrameTraceSink SinkFor(const std::string& port, std::string& problem);

private:
    std::filesystem::path Base_;
    std::mutex Lock_;
    std::map<std::string, std::unique_ptr<FrameTraceFile>> Files_;
};

} // namespace tarnwick::cli
