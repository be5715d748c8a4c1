#include "front/session/frame_trace_file.h"

namespace tarnwick {

FrameTraceFile::FrameTraceFile(const std::filesystem::path& path)
    : file_(path, std::ios::trunc), origin_(std::chrono::steady_clock::now()) {}

FrameTraceSink FrameTraceFile::Sink() {
    return [this](const FrameTraceEvent& event) {
        if (file_.is_open()) {
            file_ << FormatTraceLine(event, origin_) << std::endl; // written through at once
        }
    };
}

} // namespace tarnwick
