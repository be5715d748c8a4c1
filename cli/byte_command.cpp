/*
 * Reads or writes one byte of a unit's memory from the command line, both directions sharing one
 * path. Parsing the command line only stores an action. When that runs, the number texts are
 * checked first, then a session is started, the byte request is made and its result becomes an
 * exit status. The session is finished with that status, and with the JSON option the result is
 * printed last.
 */
#include "cli/byte_command.h"

#include "cli/number_argument.h"
#include "cli/result_json.h"

#include <array>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace tarnwick::cli {

namespace {

struct ByteArguments {
    std::string Address;
    std::string Value;
};

std::string ByteText(int value) {
    std::array<char, 8> text{};
    (void)std::snprintf(text.data(), text.size(), "0x%02x", value & 0xFF); // fits: 4 characters
    return text.data();
}

// The waiting requests return 0 done, 1 busy, 2 no worker, 3 the job failed, 4 the unit
// was lost while waiting.
int StatusOfRequest(UnitSession& session, int request) {
    switch (request) {
    case RequestPosted:
        session.TakeOutcome();
        return ExitSuccess;
    case RequestNotConnected:
        Complain("the unit stopped answering");
        session.SetOutcome(ExitNoUnit, "the unit stopped answering", "");
        return ExitNoUnit;
    case RequestJobFailed: {
        const LinkJobOutcome& outcome = session.TakeOutcome();
        Complain(JobFailureText(outcome));
        return ExitJobFailed;
    }
    // Busy and no worker both end up here; the number in the message tells them apart.
    default:
        Complain("the byte job could not be posted (" + std::to_string(request) + ")");
        return ExitJobFailed;
    }
}

int RunByte(const UnitOptions& options, const ByteArguments& arguments, ByteDirection direction) {
    const bool loading = direction == ByteDirection::Load;
    const auto address = NumberArgument("ADDR", arguments.Address);
    if (!address) {
        return ExitUsage;
    }
    std::optional<int> value = 0;
    if (!loading) {
        value = NumberArgument("VALUE", arguments.Value);
        if (!value) {
            return ExitUsage;
        }
    }
    // The number texts are parsed by now, so a bad one returns ExitUsage without a session and
    // without JSON output.
    UnitSession session(options, loading ? "load" : "store");
    int status = session.Start();
    int loaded = 0;
    if (status == ExitSuccess) {
        const int request = loading ? session.Link().RequestLoadByte(*address, loaded)
                                    : session.Link().RequestStoreByte(*address, *value & 0xFF);
        status = StatusOfRequest(session, request);
    }
    if (status == ExitSuccess && loading && !options.Json) {
        std::cout << ByteText(loaded) << "\n" << std::flush;
    }
    // Finish runs after a failed Start as well, and the status it returns, not the one passed in,
    // goes into the JSON and the exit code.
    status = session.Finish(status);
    if (options.Json) {
        nlohmann::ordered_json extra = {{"Address", *address}};
        if (loading) {
            // Value is left out after a failure, since loaded starts at 0 and that would look like
            // a byte read.
            if (status == ExitSuccess) {
                extra["Value"] = loaded & 0xFF;
            }
        } else {
            // This is the masked byte of the request: a VALUE of 300 shows as 44.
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
    // Parsing happens after this function has returned, so the callback and the action share
    // ownership of the strings that the options write into.
    auto arguments = std::make_shared<ByteArguments>();
    auto* command = app.add_subcommand(loading ? "load" : "store",
                                       loading ? "Read one byte at a memory address of the unit"
                                               : "Write one byte at a memory address of the unit");
    command->add_option("ADDR", arguments->Address, "Address (decimal, 0x.. or 0b..)")->required();
    if (!loading) {
        command->add_option("VALUE", arguments->Value, "Byte value (its low eight bits)")
            ->required();
    }
    command->callback([&run, &options, arguments, direction] {
        run.action = [&options, arguments, direction] {
            return RunByte(options, *arguments, direction);
        };
    });
}

} // namespace tarnwick::cli
