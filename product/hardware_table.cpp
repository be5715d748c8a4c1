#include "product/hardware_table.h"

#include <algorithm>
#include <optional>
#include <set>

#include "data/embedded_tables.h"
#include "product/family_row.h"
#include "product/product_table_text.h"

namespace tarnwick {

namespace {

// Decides only the wording for a key that is not in the table: 0x7FFF is an unknown ignition,
// 0x8000 an unknown device.
constexpr std::uint16_t kFirstDeviceKey = 0x8000;

// "0x1020" or "0x1020-0x1021": the first and last key of an entry.
std::optional<std::pair<std::uint16_t, std::uint16_t>> ParseKeyRange(std::string_view text) {
    // Without a dash the position is npos, and substr then passes the whole text on as the first
    // key.
    const std::size_t dash = text.find('-');
    const std::optional<std::uint16_t> first = ParseHwKeyText(text.substr(0, dash));
    if (!first) {
        return std::nullopt;
    }
    if (dash == std::string_view::npos) {
        return std::make_pair(*first, *first);
    }
    // The sum is computed as int, so a first key of 0xFFFF needs 0x10000 as its successor, which
    // no 16-bit key equals; the range is refused instead of wrapping to 0.
    const std::optional<std::uint16_t> last = ParseHwKeyText(text.substr(dash + 1));
    if (!last || *last != *first + 1) {
        return std::nullopt; // only two consecutive keys share an entry
    }
    return std::make_pair(*first, *last);
}

struct BuiltInHardware {
    HardwareTableParse Table;
    KeyListParse UpdaterKeys;
};

// The spans returned by HardwareTable and UpdaterKeyList point into this static object, so it must
// not be changed or rebuilt after the first call.
const BuiltInHardware& BuiltIn() {
    static const BuiltInHardware builtIn{
        ParseHardwareTable(data::HardwareTableText(), "hardware_table.txt"),
        ParseKeyList(data::UpdaterKeysText(), "updater_keys.txt"),
    };
    return builtIn;
}

} // namespace

HardwareTableParse ParseHardwareTable(std::string_view text, std::string_view source) {
    HardwareTableParse parse;
    std::set<std::uint16_t> seen;
    for (const TableRow& row : TableRows(text)) {
        const auto fail = [&](std::string_view problem) {
            parse.Entries.clear();
            parse.Error = TableLineError(source, row.LineNumber, problem);
            return parse;
        };
        if (row.Fields.size() != 4) {
            return fail("expected 4 fields: keys | family | name | patterns");
        }
        const auto keys = ParseKeyRange(row.Fields[0]);
        if (!keys) {
            return fail("keys must be 0xHHHH or two consecutive keys 0xHHHH-0xHHHH");
        }
        const std::optional<ProcessorFamily> family = FamilyOfTableName(row.Fields[1]);
        if (!family) {
            return fail("family must be avr, dspic or sh2");
        }
        if (row.Fields[2].empty() || row.Fields[2].size() > kHardwareTextLimit) {
            return fail("the hardware name must have 1 to 99 bytes");
        }
        if (row.Fields[3].size() > kHardwareTextLimit) {
            return fail("the pattern list must have at most 99 bytes");
        }
        for (unsigned key = keys->first; key <= keys->second; ++key) {
            if (!seen.insert(static_cast<std::uint16_t>(key)).second) {
                return fail("hardware key listed twice");
            }
        }
        parse.Entries.push_back({keys->first, keys->second, *family, std::string(row.Fields[2]),
                                 std::string(row.Fields[3])});
    }
    return parse;
}

std::span<const HwTableEntry> HardwareTable() {
    return BuiltIn().Table.Entries;
}

HardwareLookup LookUpHardware(std::uint16_t hwKey) {
    const std::span<const HwTableEntry> table = HardwareTable();
    // The parser refuses repeated keys, so at most one entry can match and the order of the table
    // does not matter.
    const auto entry = std::find_if(table.begin(), table.end(), [hwKey](const HwTableEntry& e) {
        return e.HwKey <= hwKey && hwKey <= e.LastHwKey;
    });
    if (entry == table.end()) {
        std::string name = hwKey < kFirstDeviceKey ? "unknown ignition" : "unknown device";
        // The text serves as name and pattern alike, so a firmware name check for an unlisted key
        // does not pass for lack of patterns: an ordinary file name lacks this text and is
        // reported as other hardware.
        return {name, name, false};
    }
    return {entry->HardwareName,
            entry->FirmwareNamePatterns.empty() ? entry->HardwareName : entry->FirmwareNamePatterns,
            true};
}

// Keys keep the order of the text, and a repeated key is accepted, in contrast to the hardware
// table.
KeyListParse ParseKeyList(std::string_view text, std::string_view source) {
    KeyListParse parse;
    for (const TableRow& row : TableRows(text)) {
        // The field count is tested first, so a line with extra fields ends in the same error as a
        // malformed key.
        const std::optional<std::uint16_t> key =
            row.Fields.size() == 1 ? ParseHwKeyText(row.Fields[0]) : std::nullopt;
        if (!key) {
            parse.Keys.clear();
            parse.Error = TableLineError(source, row.LineNumber, "expected one key 0xHHHH");
            return parse;
        }
        parse.Keys.push_back(*key);
    }
    return parse;
}

std::span<const std::uint16_t> UpdaterKeyList() {
    return BuiltIn().UpdaterKeys.Keys;
}

// Both lists are reported, with a line break only when both have an error; an empty result means
// both were read in full.
std::string HardwareTableProblems() {
    std::string problems = BuiltIn().Table.Error;
    const std::string& keys = BuiltIn().UpdaterKeys.Error;
    if (!problems.empty() && !keys.empty()) {
        problems += '\n';
    }
    return problems + keys;
}

} // namespace tarnwick
