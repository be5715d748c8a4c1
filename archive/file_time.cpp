#include "archive/file_time.h"

namespace tarnwick {

namespace {
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kNanosPerTick = 100;
} // namespace

std::uint64_t FileTimeFromTimespec(const ::timespec& t) {
    const auto seconds = static_cast<std::int64_t>(t.tv_sec);
    const auto ticks =
        seconds * static_cast<std::int64_t>(kTicksPerSecond) +
        static_cast<std::int64_t>(t.tv_nsec) / static_cast<std::int64_t>(kNanosPerTick);
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(kFileTimeUnixEpoch) + ticks);
}

std::uint64_t FileTimeFromSystemClock(std::chrono::system_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
    const auto seconds = std::chrono::floor<std::chrono::seconds>(ns);
    ::timespec moment{};
    moment.tv_sec = static_cast<std::time_t>(seconds.count());
    moment.tv_nsec = static_cast<long>((ns - seconds).count());
    return FileTimeFromTimespec(moment);
}

std::uint64_t FileTimeNow() {
    return FileTimeFromSystemClock(std::chrono::system_clock::now());
}

::timespec TimespecFromFileTime(std::uint64_t fileTime) {
    ::timespec moment{};
    if (fileTime < kFileTimeUnixEpoch) {
        return moment;
    }
    const std::uint64_t ticks = fileTime - kFileTimeUnixEpoch;
    moment.tv_sec = static_cast<std::time_t>(ticks / kTicksPerSecond);
    moment.tv_nsec = static_cast<long>((ticks % kTicksPerSecond) * kNanosPerTick);
    return moment;
}

} // namespace tarnwick
