// tarnwick-cli: the jobs of the window, from a terminal. Exit status 0 success, 1 failure,
// 2 a command line that could not be used.
#include "cli/commands.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>

namespace {

int Run(int argc, char** argv) {
    CLI::App app("Tarnwick: firmware programming of ignition units from a terminal",
                 "tarnwick-cli");
    app.require_subcommand(1);
    tarnwick::cli::TCommandRun run;
    tarnwick::cli::AddConvertCommand(app, run);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : 2;
    }
    return run.action ? run.action() : 2;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        // Out of memory and the like: reported, never passed over in silence.
        std::cerr << "tarnwick-cli: " << error.what() << "\n";
        return 1;
    }
}
