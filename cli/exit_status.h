#pragma once

namespace tarnwick::cli {

// Exit statuses of tarnwick-cli, also the result codes of a station's unit records.
inline constexpr int ExitSuccess = 0;
inline constexpr int ExitJobFailed = 1; // also: the port could not be opened
inline constexpr int ExitUsage = 2;     // the command line or a file it names cannot be used
inline constexpr int ExitNoUnit = 3;    // no unit answered in time
inline constexpr int ExitRefused = 4;   // refused, or a question answered No
inline constexpr int ExitStopped = 130; // Ctrl-C or SIGTERM: the worker was stopped cleanly

} // namespace tarnwick::cli
