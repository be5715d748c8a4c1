/*
 * Assembles a command's result from the session's record, the caller's extra fields and, for an
 * identified unit, its head, and prints it.
 */
#include "cli/result_json.h"

#include "cli/head_json.h"
#include "front/unit_information.h"

#include <iostream>

namespace tarnwick::cli {

nlohmann::ordered_json ResultJson(const UnitSession& session, int status,
                                  const nlohmann::ordered_json& extra) {
    const UnitRecord& record = session.Record();
    nlohmann::ordered_json j;
    j["Command"] = record.Command;
    j["ExitStatus"] = status;
    j["Port"] = record.Port;
    j["JobResult"] = record.JobResult;
    j["ErrorText"] = record.ErrorText;
    j["ErrorDetail"] = record.ErrorDetail;
    // The default extra is null, on which update would throw. For equal keys the later update
    // wins, so head fields override extra.
    if (extra.is_object()) {
        j.update(extra);
    }
    if (session.Identified()) {
        j.update(HeadJson(session.Head()));
        j["Texts"] = TextsJson(ComputeUnitInformation(session.Head()));
    }
    return j;
}

void PrintJson(const nlohmann::ordered_json& result) {
    // Indent -1 keeps the object on one line, and invalid UTF-8 is replaced where the default
    // handler would throw.
    std::cout << result.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << "\n"
              << std::flush;
}

} // namespace tarnwick::cli
