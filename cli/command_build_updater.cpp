// build-updater FIRMWARE: the window's "Create special updater" without a window; with
// --fuse-tester, a fuse tester instead.
#include "cli/commands.h"

#include "front/startup/app_mode.h"
#include "front/startup/updater_builder.h"
#include "platform/app_paths.h"
#include "platform/path_text.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

namespace tarnwick::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWindowProgram = "tarnwick";

struct TBuildUpdaterOptions {
    std::string firmware;
    std::string output;
    std::string host;
    bool fuseTester = false;
};

// A window executable in folder: the "tarnwick" link (or file), else the one real file
// named with a build mark, such as 261215a_tarnwick.
fs::path WindowIn(const fs::path& folder) {
    std::error_code ec;
    fs::path link = folder / kWindowProgram;
    if (fs::exists(link, ec)) {
        return link;
    }
    fs::path found;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(ec) && !BuildMarkOfExecutable(entry.path()).empty() &&
            name.substr(8) == kWindowProgram) {
            if (!found.empty()) {
                return {}; // several builds: which one is meant is not for us to guess
            }
            found = entry.path();
        }
    }
    return found;
}

// The window beside this program: in its folder (an installation) or in the build
// tree's window folder next to the terminal's.
fs::path WindowBesideCli() {
    const fs::path self = OwnExecutable();
    if (self.empty()) {
        return {};
    }
    for (const fs::path& folder :
         {self.parent_path(), self.parent_path().parent_path() / "window"}) {
        if (fs::path window = WindowIn(folder); !window.empty()) {
            return window;
        }
    }
    return {};
}

int RunBuildUpdater(const TBuildUpdaterOptions& options, const SignatureOptions& signatures) {
    const fs::path named = options.host.empty() ? WindowBesideCli() : fs::path(options.host);
    if (named.empty()) {
        std::cerr << "tarnwick-cli: no window executable (" << kWindowProgram
                  << ") beside this program to copy; name one with --host\n";
        return 1;
    }
    // The build mark is read from the real file's name, not from a link to it.
    std::error_code ec;
    fs::path host = fs::canonical(named, ec);
    if (ec) {
        host = named;
    }
    UpdaterRequest request;
    request.Executable = host;
    request.BuildMark = BuildMarkOfExecutable(host);
    request.Firmware = PathOfUtf8(options.firmware);
    request.FuseTester = options.fuseTester;
    if (!options.output.empty()) {
        request.Output = PathOfUtf8(options.output);
    }
    request.Trust = ReadSignatureTrust(signatures);
    const UpdaterResult result = CreateUpdater(request);
    if (!result.ErrorText.empty()) {
        std::cerr << result.ErrorText << "\n";
        return 1;
    }
    std::cerr << result.StatusText << "\n";
    if (!result.Created) {
        std::cerr << result.Detail << "\n";
        return 1;
    }
    if (!result.AcceptedList.empty()) {
        std::cerr << "accepted: " << result.AcceptedList << "\n";
    }
    std::cout << result.OutputPath.string() << "\n";
    return 0;
}

} // namespace

void AddBuildUpdaterCommand(CLI::App& app, TCommandRun& run, const SignatureOptions& signatures) {
    auto options = std::make_shared<TBuildUpdaterOptions>();
    CLI::App* command = app.add_subcommand(
        "build-updater", "Build a self-contained updater that programs one firmware file");
    command->add_option("FIRMWARE", options->firmware,
                        "Firmware file (Intel HEX or S-record) whose name starts yymmddx_");
    command->add_option("--output", options->output,
                        "Updater to write (default: the firmware's path with _uploader.exe)");
    command->add_option("--host", options->host,
                        "Executable to copy (default: the window, tarnwick, beside this program)");
    command->add_flag("--fuse-tester", options->fuseTester,
                      "Build a fuse tester (no firmware; needs --output)");
    command->callback([options, &run, &signatures] {
        if (options->fuseTester && !options->firmware.empty()) {
            throw CLI::ValidationError("FIRMWARE", "a fuse tester carries no firmware");
        }
        if (options->fuseTester && options->output.empty()) {
            throw CLI::ValidationError("--output", "a fuse tester needs --output");
        }
        if (!options->fuseTester && options->firmware.empty()) {
            throw CLI::ValidationError("FIRMWARE", "the firmware file to include is missing");
        }
        run.action = [options, &signatures] { return RunBuildUpdater(*options, signatures); };
    });
}

} // namespace tarnwick::cli
