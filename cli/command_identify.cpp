// identify: the unit information, one line per text with the window's label.
#include "cli/commands.h"
#include "cli/result_json.h"
#include "cli/unit_command.h"
#include "front/present/unit_information.h"

#include <iostream>

namespace tarnwick::cli {

namespace {

// Writes six lines for any unit, and four more when the firmware fields are marked visible.
void PrintListing(const UnitInformation& info) {
    std::cout << LabelProcessorText << " " << info.EditProcessor << "\n"
              << LabelCustomerText << " " << info.EditCustomer << "\n"
              << LabelHWKeyText << " " << info.EditHWKey << "\n"
              << LabelBLlenText << " " << info.EditBLlen << "\n"
              << LabelBLverText << " " << info.EditBLver << "\n"
              << info.LabelSetInfo << "\n";
    if (info.FirmwareEditsVisible) {
        std::cout << LabelBootText << " " << info.EditBoot << "\n"
                  << LabelSNText << " " << info.EditSN << "\n"
                  << LabelLastProgText << " " << info.EditLastProg << "\n"
                  << LabelVerHexText << " " << info.EditVerHex << "\n";
    }
    // Pushes the listing out before the caller goes on to finish the session, so a reader on a
    // pipe need not wait for that.
    std::cout << std::flush;
}

// The head is used only after a successful start. A failure therefore prints no listing, but with
// JSON chosen an object is still printed, carrying the failed status.
int RunIdentify(const UnitOptions& options) {
    UnitCommand session(options, "identify");
    int status = session.Start();
    if (status == ExitSuccess && !options.Json) {
        PrintListing(ComputeUnitInformation(session.Head()));
    }
    // Must come before the JSON, which reports the status that Finish returns.
    status = session.Finish(status);
    if (options.Json) {
        PrintJson(ResultJson(session, status));
    }
    return status;
}

} // namespace

void AddIdentifyCommand(CLI::App& app, TCommandRun& run, UnitOptions& options) {
    auto* command = app.add_subcommand("identify", "Identify the unit and show its information");
    command->callback(
        [&run, &options] { run.action = [&options] { return RunIdentify(options); }; });
}

} // namespace tarnwick::cli
