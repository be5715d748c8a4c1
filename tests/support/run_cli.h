#pragma once

#include "tests/support/run_program.h"

#include <string>
#include <vector>

// For the tests built with TARNWICK_CLI_PROGRAM, the path of the tarnwick-cli they run.

namespace tarnwick::test {

// The command line of tarnwick-cli with args.
inline std::vector<std::string> CliCommand(std::vector<std::string> args) {
    args.insert(args.begin(), TARNWICK_CLI_PROGRAM);
    return args;
}

// Runs tarnwick-cli with args and waits for it.
inline TProgramRun Cli(const std::vector<std::string>& args) {
    return RunProgram(CliCommand(args));
}

} // namespace tarnwick::test
