/*
 * Carries out the load and store subcommands over one path that a direction value switches.
 * AddByteCommand registers the arguments and leaves a deferred action in run; RunByte later parses
 * the numbers, starts a UnitCommand session, sends the request over its link and has the answer
 * turned into a ByteJobView. StatusOfRequest maps that view to an exit status, and the session's
 * Finish has the last word on it.
 */
#include "cli/byte_command.h"

#include "cli/number_argument.h"
#include "cli/result_json.h"
#include "front/present/byte_job_view.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::cli {

namespace {

struct ByteArguments {
    std::string Address;
    std::string Value;
};

// Done and JobFailed both take their status from the outcome the session holds; the other two ends
// have just the view's failure text to report.
int StatusOfRequest(UnitCommand& session, const ByteJobView& view) {
    switch (view.End) {
    case ByteJobEnd::Done:
    case ByteJobEnd::JobFailed:
        return session.TakeWaitedOutcome();
    case ByteJobEnd::UnitLost:
        Complain(view.Failure);
        return session.UnitLost(view.Failure);
    case ByteJobEnd::NotPosted:
        break;
    }
    Complain(view.Failure);
    return ExitJobFailed;
}

int RunByte(const UnitOptions& options, const ByteArguments& arguments, ByteDirection direction) {
    const bool loading = direction == ByteDirection::Load;
    // Numbers are parsed before the session exists, so a bad one ends the command without a JSON
    // object.
    const auto address = NumberArgument("ADDR", arguments.Address);
    if (!address) {
        return ExitUsage;
    }
    // The preset 0 is for load, which never reads it.
    std::optional<int> value = 0;
    if (!loading) {
        value = NumberArgument("VALUE", arguments.Value);
        if (!value) {
            return ExitUsage;
        }
    }
    UnitCommand session(options, loading ? "load" : "store");
    int status = session.Start();
    LoadedByte loaded;
    std::optional<std::string> shown;
    if (status == ExitSuccess) {
        // Only the low eight bits are sent: 300 (0x12C) stores 0x2C, which is 44.
        loaded = loading ? session.Link().RequestLoadByte(*address)
                         : LoadedByte{session.Link().RequestStoreByte(*address, *value & 0xFF)};
        const ByteJobView view =
            ViewByteJob(loading ? ByteJobKind::Load : ByteJobKind::Store, loaded);
        shown = view.ValueText;
        status = StatusOfRequest(session, view);
    }
    if (status == ExitSuccess && shown && !options.Json) {
        std::cout << *shown << "\n" << std::flush;
    }
    status = session.Finish(status);
    if (options.Json) {
        nlohmann::ordered_json extra = {{"Address", *address}};
        if (loading) {
            // Tests the status after Finish, so a failed load shows no Value instead of a byte
            // that was not read.
            if (status == ExitSuccess) {
                extra["Value"] = loaded.Value;
            }
        } else {
            extra["Value"] = *value & 0xFF;
        }
        PrintJson(ResultJson(session, status, extra));
    }
    return status;
}

} // namespace

void AddByteCommand(CLI::App& app, TCommandRun& run, UnitOptions& options,
                    ByteDirection direction) {
    const bool loading = direction == ByteDirection::Load;
    auto arguments = std::make_shared<ByteArguments>();
    auto* command = app.add_subcommand(loading ? "load" : "store",
                                       loading ? "Read one byte at a memory address of the unit"
                                               : "Write one byte at a memory address of the unit");
    command->add_option("ADDR", arguments->Address, "Address (decimal, 0x.. or 0b..)")->required();
    if (!loading) {
        command->add_option("VALUE", arguments->Value, "Byte value (its low eight bits)")
            ->required();
    }
    // The lambdas share ownership of arguments because this function returns before the command
    // line is parsed; run and options are held by reference and must outlive the action.
    command->callback([&run, &options, arguments, direction] {
        run.action = [&options, arguments, direction] {
            return RunByte(options, *arguments, direction);
        };
    });
}

} // namespace tarnwick::cli
