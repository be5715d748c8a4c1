#include "cli/unit_json.h"

#include "cli/head_json.h"
#include "front/present/unit_information.h"

namespace tarnwick::cli {

nlohmann::ordered_json UnitJson(nlohmann::ordered_json fields, const DeviceHead* head,
                                HeadPlace place) {
    if (head == nullptr) {
        return fields;
    }
    if (place == HeadPlace::UnderUnit) {
        fields["Unit"] = HeadJson(*head);
    } else {
        fields.update(HeadJson(*head));
    }
    fields["Texts"] = TextsJson(ComputeUnitInformation(*head));
    return fields;
}

void WriteJsonLine(std::ostream& out, const nlohmann::ordered_json& json) {
    out << json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n"
        << std::flush;
}

} // namespace tarnwick::cli
