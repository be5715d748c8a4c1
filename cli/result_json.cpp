#include "cli/result_json.h"

#include "cli/unit_json.h"

#include <iostream>

namespace tarnwick::cli {

nlohmann::ordered_json ResultJson(const UnitCommand& session, int status,
                                  const nlohmann::ordered_json& extra) {
    const UnitRecord& record = session.Record();
    nlohmann::ordered_json j;
    j["Command"] = record.Command;
    j["ExitStatus"] = status;
    j["Port"] = record.Port;
    j["JobResult"] = record.JobResult;
    j["ErrorText"] = record.ErrorText;
    j["ErrorDetail"] = record.ErrorDetail;
    if (extra.is_object()) {
        j.update(extra);
    }
    return UnitJson(std::move(j), session.Identified() ? &session.Head() : nullptr,
                    HeadPlace::Beside);
}

void PrintJson(const nlohmann::ordered_json& result) {
    WriteJsonLine(std::cout, result);
}

} // namespace tarnwick::cli
