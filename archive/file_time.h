#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace tarnwick {

// Archive time stamps are Windows FILETIMEs: 100-nanosecond ticks since
// 1601-01-01 00:00 UTC.
constexpr std::uint64_t kFileTimeUnixEpoch = 116'444'736'000'000'000ULL; // 1970-01-01

std::uint64_t FileTimeFromTimespec(const ::timespec& t);
std::uint64_t FileTimeFromSystemClock(std::chrono::system_clock::time_point t);
std::uint64_t FileTimeNow();
// Inverse of FileTimeFromTimespec for times from 1970 on (earlier ones give 0).
::timespec TimespecFromFileTime(std::uint64_t fileTime);

} // namespace tarnwick
