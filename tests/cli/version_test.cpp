// --version of the terminal and of the simulated unit: the project's version and the
// build mark this build gave the window.
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tarnwick::test::RunProgram;

TEST(ProgramVersion, TheProjectsVersionAndTheBuildMarkOnStandardOutput) {
    const std::string expected =
        " " TARNWICK_PROJECT_VERSION " (build " TARNWICK_EXPECTED_BUILD_MARK ")\n";
    const struct {
        const char* program;
        const char* name;
    } cases[] = {
        {TARNWICK_CLI_PROGRAM, "tarnwick-cli"},
        {TARNWICK_UNITSIM_PROGRAM, "tarnwick-unitsim"},
    };
    for (const auto& c : cases) {
        const auto run = RunProgram({c.program, "--version"});
        EXPECT_EQ(run.exitStatus, 0) << c.name << run.err;
        EXPECT_EQ(run.out, c.name + expected);
        EXPECT_EQ(run.err, "") << c.name;
    }
    // After a command, as the global options may stand there; the command does not run.
    const auto afterCommand = RunProgram({TARNWICK_CLI_PROGRAM, "convert", "--version"});
    EXPECT_EQ(afterCommand.exitStatus, 0) << afterCommand.err;
    EXPECT_EQ(afterCommand.out, "tarnwick-cli" + expected);
}

} // namespace
