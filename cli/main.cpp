// tarnwick-cli: the jobs of the window, from a terminal. Exit status 0 success, 1 failure,
// 2 a command line that could not be used, 3 no unit answered, 4 refused or declined,
// 130 stopped by Ctrl-C.
#include "cli/commands.h"
#include "front/startup/build_version.h"
#include "front/startup/program_version.h"
#include "link/speed_setting.h"
#include "platform/console_interrupt.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <exception>
#include <iostream>

namespace {

int Run(int argc, char** argv) {
    CLI::App app("Tarnwick: firmware programming of ignition units from a terminal",
                 "tarnwick-cli");
    app.set_version_flag("--version",
                         tarnwick::VersionText("tarnwick-cli", tarnwick::ProjectVersion(),
                                               tarnwick::ConfiguredBuildMark()),
                         "Print the version and the build mark, then exit");
    app.require_subcommand(1);
    // Options of the program itself may also follow the command.
    app.fallthrough();
    tarnwick::cli::UnitOptions options;
    app.add_option("--port", options.Port,
                   "COM<n> of the port map or a device path (default: the settings' ComPort)");
    app.add_option("--wait", options.WaitSeconds, "Seconds to wait for the unit (default 30)")
        ->check(CLI::PositiveNumber);
    app.add_option("--records", options.RecordsFile,
                   "Per-unit record file (default $XDG_STATE_HOME/tarnwick/records.jsonl)");
    app.add_option("--trace", options.TraceFile, "Write every frame on the line to this file");
    app.add_option("--speed", options.SpeedBaud,
                   "Line rate after identification, one of " + tarnwick::SpeedRatesText() +
                       " (default: the settings' SpeedCode)")
        ->check(
            [](const std::string& value) -> std::string {
                long long baud = 0;
                const auto [end, error] =
                    std::from_chars(value.data(), value.data() + value.size(), baud);
                if (error == std::errc{} && end == value.data() + value.size() &&
                    tarnwick::SpeedCodeOfBaud(baud)) {
                    return {};
                }
                return value + " is not a rate of the speed-code table (" +
                       tarnwick::SpeedRatesText() + ")";
            },
            "")
        ->type_name("BAUD");
    app.add_flag("--json", options.Json, "Also print the result as one JSON object on stdout");
    app.add_option("--trusted-key", options.Signatures.TrustedKeys,
                   "Minisign public key whose signatures are trusted (repeatable; default: the "
                   "settings' TrustedKeys)");
    app.add_flag("--require-signature", options.Signatures.Require,
                 "Program only firmware with a valid signature of a trusted key");
    tarnwick::cli::TCommandRun run;
    tarnwick::cli::AddPortsCommand(app, run, options);
    tarnwick::cli::AddIdentifyCommand(app, run, options);
    tarnwick::cli::AddUploadCommand(app, run, options);
    tarnwick::cli::AddDownloadCommand(app, run, options);
    tarnwick::cli::AddEeReadCommand(app, run, options);
    tarnwick::cli::AddEeWriteCommand(app, run, options);
    tarnwick::cli::AddLoadCommand(app, run, options);
    tarnwick::cli::AddStoreCommand(app, run, options);
    tarnwick::cli::AddStationCommand(app, run, options);
    tarnwick::cli::AddConvertCommand(app, run);
    tarnwick::cli::AddBuildUpdaterCommand(app, run, options.Signatures);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) {
            return app.exit(error); // --help, --version
        }
        // One line naming the problem, like every other message of the program.
        std::cerr << "tarnwick-cli: " << error.what() << " (see --help)\n";
        return 2;
    }
    if (!run.action) {
        return 2;
    }
    tarnwick::InstallConsoleInterrupt();
    return run.action();
}

} // namespace

// Turns exceptions from setting up the options or from the action into status 1. Parse errors do
// not get here, since Run has already given them a status.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        // Out of memory and the like: reported, never passed over in silence.
        std::cerr << "tarnwick-cli: " << error.what() << "\n";
        return 1;
    }
}
