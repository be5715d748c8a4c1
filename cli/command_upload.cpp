// upload FILE [--yes]: the checks of the normal tool, then the upload job. A question
// is answered No unless --yes is given; a refusal (a required signature among them) is never
// overridden.
#include "cli/commands.h"
#include "cli/file_checks.h"
#include "cli/result_json.h"
#include "cli/unit_command.h"
#include "front/decide/upload_decision.h"
#include "front/firmware/firmware_read.h"
#include "front/firmware/firmware_signature.h"
#include "platform/path_text.h"
#include "product/version_mark.h"

#include <optional>
#include <string>

namespace tarnwick::cli {

namespace {

struct UploadArguments {
    std::string File;
    bool Yes = false;
};

// Runs the checks; ExitSuccess when the upload may go.
int Check(UnitCommand& session, const FirmwareFile& firmware, const UploadArguments& arguments) {
    bool confirmed = false;
    for (;;) {
        const UploadDecision decision =
            DecideUpload(kAppModeNormal, session.Head(), firmware, confirmed);
        switch (decision.Verdict) {
        case UploadVerdict::Go:
            return ExitSuccess;
        case UploadVerdict::Ask:
            if (arguments.Yes) {
                Complain(OneLine(decision.Text) + " -> Yes (--yes)");
                confirmed = true;
                continue;
            }
            Complain(OneLine(decision.Text) + " -> No (give --yes to answer Yes)");
            return session.Refuse(decision.Text, "answered No");
        case UploadVerdict::Refuse:
        case UploadVerdict::Drop:
            Complain(OneLine(decision.Text));
            return session.Refuse(decision.Text, "refused");
        }
    }
}

int RunUpload(const UnitOptions& options, const UploadArguments& arguments) {
    // The file is read once: the checks, the programmed bytes, the information block's mark
    // and the record's digest all come from this read.
    FirmwareFile firmware = ReadFirmwareFile(PathOfUtf8(arguments.File), kAppModeNormal);
    if (firmware.Status != FirmwareRead::Read) {
        Complain(CantOpenFileText(arguments.File, firmware.Problem));
        return ExitUsage;
    }
    CheckFirmwareSignature(firmware, ReadSignatureTrust(options.Signatures));
    UnitCommand session(options, "upload");
    session.SetFirmware(firmware);
    int status = session.Start();
    if (status == ExitSuccess) {
        status = Check(session, firmware, arguments);
    }
    if (status == ExitSuccess) {
        // The upload, then what the unit holds now, for the record and the JSON result.
        status = session.Upload(std::move(firmware));
    }
    status = session.Finish(status);
    if (options.Json) {
        PrintJson(ResultJson(session, status, {{"File", arguments.File}}));
    }
    return status;
}

} // namespace

void AddUploadCommand(CLI::App& app, TCommandRun& run, UnitOptions& options) {
    auto arguments = std::make_shared<UploadArguments>();
    auto* command = app.add_subcommand("upload", "Program the unit with a firmware file");
    command->add_option("FILE", arguments->File, "Intel HEX (.hex) or S-record (.mot) file")
        ->required();
    command->add_flag("--yes", arguments->Yes, "Answer Yes to the checks' questions");
    command->callback([&run, &options, arguments] {
        run.action = [&options, arguments] { return RunUpload(options, *arguments); };
    });
}

} // namespace tarnwick::cli
