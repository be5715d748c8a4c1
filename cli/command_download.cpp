// download FILE: the unit's firmware into an Intel HEX file, used as given (the
// window's ".hex" and name rules belong to its file dialog).
#include "cli/commands.h"
#include "cli/file_checks.h"
#include "cli/result_json.h"
#include "cli/unit_command.h"
#include "front/decide/download_decision.h"
#include "front/session/end_texts.h"
#include "platform/path_text.h"
#include "product/firmware_info.h"

#include <iostream>
#include <memory>
#include <string>

namespace tarnwick::cli {

namespace {

// Checks that the file can be written before the session starts, so a bad path costs no contact
// with the unit and gives no JSON object.
int RunDownload(const UnitOptions& options, const std::string& file) {
    if (auto problem = UnwritableFile(file)) {
        Complain("cannot write " + file + ": " + *problem);
        return ExitUsage;
    }
    UnitCommand session(options, "download");
    session.SetFile(file);
    int status = session.Start();
    if (status == ExitSuccess) {
        // The boot flag comes from the unit's head, which is why the refusal can be decided only
        // after a successful start. A refusal replaces the status, and that skips the job below.
        if (auto refusal = DownloadRefusal(session.Head().FirmwareInfo[kInfoBootFlag])) {
            Complain(*refusal);
            status = session.Refuse(*refusal, "");
        }
    }
    if (status == ExitSuccess) {
        status = session.RunJob([&] { return session.Link().RequestDownload(); }, PathOfUtf8(file));
        if (status == ExitSuccess) {
            std::cerr << TextDownloadDone << "\n";
        }
    }
    // Reached after a failed start, a refusal or a failed job too. Finish may change the status,
    // so the JSON and the exit status both use the value it returns.
    status = session.Finish(status);
    if (options.Json) {
        PrintJson(ResultJson(session, status, {{"File", file}}));
    }
    return status;
}

} // namespace

void AddDownloadCommand(CLI::App& app, TCommandRun& run, UnitOptions& options) {
    auto file = std::make_shared<std::string>();
    auto* command = app.add_subcommand("download", "Read the unit's firmware into a HEX file");
    command->add_option("FILE", *file, "Intel HEX file to write")->required();
    command->callback([&run, &options, file] {
        // Copies the shared pointer, not the text: FILE is filled in during parsing, after this
        // lambda was created.
        run.action = [&options, file] { return RunDownload(options, *file); };
    });
}

} // namespace tarnwick::cli
