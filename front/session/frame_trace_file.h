#pragma once

#include "link/frame_trace.h"

#include <chrono>
#include <filesystem>
#include <fstream>

namespace tarnwick {

// A trace file: every event becomes one line, written through at once so that the file
// is complete up to the last event even when the program is stopped.
class FrameTraceFile {
public:
    // Opens (and truncates) path; Ok() tells whether that worked.
    explicit FrameTraceFile(const std::filesystem::path& path);
    bool Ok() const { return file_.is_open() && file_.good(); }
    // A sink that writes into this file; the file must outlive its use.
    FrameTraceSink Sink();

private:
    std::ofstream file_;
    std::chrono::steady_clock::time_point origin_;
};

} // namespace tarnwick
