#include "cli/eeprom_command.h"

#include "cli/file_checks.h"
#include "cli/number_argument.h"
#include "cli/result_json.h"
#include "front/decide/ee_range.h"
#include "front/session/end_texts.h"
#include "link/ee_info.h"
#include "platform/path_text.h"

#include <iostream>
#include <memory>
#include <string>

namespace tarnwick::cli {

namespace {

// The addresses stay text until the command runs, so the refusal message can quote them as typed.
struct EepromArguments {
    std::string From;
    std::string To;
    std::string File;
};

int RunEeprom(const UnitOptions& options, const EepromArguments& arguments,
              EepromDirection direction) {
    const bool reading = direction == EepromDirection::Read;
    const auto from = NumberArgument("FROM", arguments.From);
    const auto to = NumberArgument("TO", arguments.To);
    if (!from || !to) {
        return ExitUsage;
    }
    // An EEPROM file to write is read once, here: the job writes these bytes.
    FileContents upload;
    std::optional<std::string> problem;
    if (reading) {
        problem = UnwritableFile(arguments.File);
    } else {
        upload = ReadEeUploadFile(PathOfUtf8(arguments.File));
        if (upload.Status != FileReadStatus::Read) {
            problem = upload.Problem;
        }
    }
    if (problem) {
        Complain((reading ? "cannot write " : "cannot read ") + arguments.File + ": " + *problem);
        return ExitUsage;
    }
    UnitCommand session(options, reading ? "ee-read" : "ee-write");
    session.SetFile(arguments.File);
    int status = session.Start();
    std::optional<EeRange> range;
    if (status == ExitSuccess) {
        CZUTchan& link = session.Link();
        if ((link.UnitEeInfo().EeCapability & EeCapabilityTransfer) == 0) {
            const std::string text = "this unit offers no EEPROM transfer";
            Complain(text);
            status = session.Refuse(text, "");
        } else {
            const int size = link.UnitEeInfo().EeSize;
            range = reading ? EeReadRange(*from, *to, size) : EeWriteRange(*from, *to, size);
            if (!range) {
                const std::string text = "the range " + arguments.From + "-" + arguments.To +
                                         " starts outside the unit's EEPROM of " +
                                         std::to_string(size) + " bytes";
                Complain(text);
                status = session.Refuse(text, "");
            }
        }
    }
    if (status == ExitSuccess) {
        CZUTchan& link = session.Link();
        status =
            reading
                ? session.RunJob([&] { return link.RequestEeDownload(range->From, range->Count); },
                                 PathOfUtf8(arguments.File))
                : session.RunJob([&] {
                      return link.RequestEeUpload(range->From, range->Count, std::move(upload));
                  });
        if (status == ExitSuccess) {
            std::cerr << (reading ? TextEeDownloadDone : TextEeUploadDone) << "\n";
        }
    }
    status = session.Finish(status);
    if (options.Json) {
        nlohmann::ordered_json extra = {{"File", arguments.File}};
        if (range) {
            extra["From"] = range->From;
            extra["Count"] = range->Count;
        }
        PrintJson(ResultJson(session, status, extra));
    }
    return status;
}

} // namespace

// One registration serves both commands. The direction is captured by value because the parameter
// is gone when the action runs, and arguments is shared because the parser fills it after this
// function returns.
void AddEepromCommand(CLI::App& app, TCommandRun& run, UnitOptions& options,
                      EepromDirection direction) {
    const bool reading = direction == EepromDirection::Read;
    auto arguments = std::make_shared<EepromArguments>();
    auto* command = app.add_subcommand(reading ? "ee-read" : "ee-write",
                                       reading ? "Read an EEPROM range into a binary file"
                                               : "Write a binary file into an EEPROM range");
    command->add_option("FROM", arguments->From, "First address (decimal, 0x.. or 0b..)")
        ->required();
    command->add_option("TO", arguments->To, "Last address, inclusive")->required();
    command
        ->add_option("FILE", arguments->File,
                     reading ? "Binary file to write" : "Binary file to read")
        ->required();
    command->callback([&run, &options, arguments, direction] {
        run.action = [&options, arguments, direction] {
            return RunEeprom(options, *arguments, direction);
        };
    });
}

} // namespace tarnwick::cli
