/*
 * Gives each port of a station its own trace file, opened on the first request and looked up under
 * a lock, since ports run on threads of their own.
 */
#include "cli/station_trace.h"

namespace tarnwick::cli {

std::filesystem::path PortTracePath(const std::filesystem::path& base, const std::string& port) {
    const std::string name = std::filesystem::path(port).filename().string();
    return base.parent_path() / (base.stem().string() + "." + name + base.extension().string());
}

FrameTraceSink StationTraces::SinkFor(const std::string& port, std::string& problem) {
    std::lock_guard guard(Lock_);
    std::unique_ptr<FrameTraceFile>& file = Files_[port];
    if (!file) {
        const std::filesystem::path path = PortTracePath(Base_, port);
        file = std::make_unique<FrameTraceFile>(path);
        if (!file->Ok()) {
            // Emptying the slot makes the port's next request try the file again.
            file.reset();
            problem = "cannot write the trace file " + path.string();
            return {};
        }
    }
    return file->Sink();
}

} // namespace tarnwick::cli
