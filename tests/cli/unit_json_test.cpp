// The one writer of a unit's JSON line, as the unit commands and the station use it.
#include "cli/head_json.h"
#include "cli/unit_json.h"
#include "front/present/unit_information.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using tarnwick::DeviceHead;
using tarnwick::ProcessorFamily;
using tarnwick::cli::HeadPlace;
using Json = nlohmann::ordered_json;

// An identified ATmega128 unit of key 0x1010, customer version 5.
DeviceHead AvrHead() {
    DeviceHead head;
    head.AvrHeadTable = {0x12, 0x04, 0x10, 0x10, 0x05, 0x07};
    head.Family = ProcessorFamily::Avr;
    head.HwTableStatus = 0;
    head.CommandSet = 1;
    head.ProcessorName = "ATMega128";
    head.PageSize = 256;
    head.HardwareName = "DCI-2 Twin";
    head.FirmwareInfo.fill(0xFF);
    head.FirmwareState = 255;
    return head;
}

std::vector<std::string> Keys(const Json& j) {
    std::vector<std::string> keys;
    for (const auto& item : j.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

TEST(UnitJson, PutsTheHeadBesideOrUnderUnitAfterTheFieldsInTheirOrder) {
    const DeviceHead head = AvrHead();
    const Json head_json = tarnwick::cli::HeadJson(head);
    const Json texts = tarnwick::cli::TextsJson(tarnwick::ComputeUnitInformation(head));
    // Fields out of alphabetical order: the line keeps the order they were given in.
    const Json fields = {{"Port", "COM3"}, {"Command", "identify"}, {"JobResult", 0}};
    std::vector<std::string> beside = {"Port", "Command", "JobResult"};
    for (const std::string& key : Keys(head_json)) {
        beside.push_back(key);
    }
    beside.push_back("Texts");

    const struct {
        HeadPlace place;
        bool identified;
        std::vector<std::string> keys;
    } cases[] = {
        {HeadPlace::Beside, true, beside},
        {HeadPlace::UnderUnit, true, {"Port", "Command", "JobResult", "Unit", "Texts"}},
        {HeadPlace::Beside, false, {"Port", "Command", "JobResult"}},
        {HeadPlace::UnderUnit, false, {"Port", "Command", "JobResult"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.place) << " " << c.identified);
        const Json j = tarnwick::cli::UnitJson(fields, c.identified ? &head : nullptr, c.place);
        EXPECT_EQ(Keys(j), c.keys);
        for (const auto& item : fields.items()) {
            EXPECT_EQ(j.at(item.key()), item.value());
        }
        if (!c.identified) {
            EXPECT_EQ(j, fields);
            continue;
        }
        EXPECT_EQ(j.at("Texts"), texts);
        EXPECT_EQ(j.at("Texts").at("EditHWKey"), texts.at("EditHWKey"));
        if (c.place == HeadPlace::UnderUnit) {
            EXPECT_EQ(j.at("Unit"), head_json);
            EXPECT_EQ(j.at("Unit").at("HwKey"), 0x1010);
        } else {
            for (const auto& item : head_json.items()) {
                EXPECT_EQ(j.at(item.key()), item.value()) << item.key();
            }
            EXPECT_EQ(j.at("HwKey"), 0x1010);
        }
    }
}

TEST(UnitJson, WritesOneLineWithBytesThatAreNoUtf8Replaced) {
    const struct {
        Json json;
        std::string line;
    } cases[] = {
        {{{"Port", "COM3"}, {"ExitStatus", 0}}, "{\"Port\":\"COM3\",\"ExitStatus\":0}\n"},
        // A name the unit sent with a byte that is no UTF-8; a line break stays escaped.
        {{{"HardwareName", "Z\xFFX"}, {"Text", "a\nb"}},
         "{\"HardwareName\":\"Z\xEF\xBF\xBDX\",\"Text\":\"a\\nb\"}\n"},
        {{{"Ports", Json::array()}}, "{\"Ports\":[]}\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        tarnwick::cli::WriteJsonLine(out, c.json);
        EXPECT_EQ(out.str(), c.line);
    }
}

} // namespace
