/*
 * Turns the embedded EEPROM key text into a list and answers from it which access mode, size and
 * capability a hardware key has. The text is parsed on first use and the result kept for the rest
 * of the run, shared by the list, the lookup and the problem report. One bad line empties the
 * whole list, so lookups then give zeros and the error text is the only sign of why.
 */
#include "product/eeprom_keys.h"

#include <algorithm>
#include <optional>
#include <set>

#include "data/embedded_tables.h"
#include "product/product_table_text.h"

namespace tarnwick {

namespace {

constexpr int kTwoWireSize = 0x4000;
constexpr int kDirectSize = 0x8000;
constexpr int kCommandSetRevised = 0x02;

// The match is exact, including case; nullopt lets the parser reject the line instead of taking an
// unknown word for "no EEPROM".
std::optional<EeKeyAccess> ParseAccess(std::string_view text) {
    if (text == "1") {
        return EeKeyAccess::TwoWirePullUp03;
    }
    if (text == "2") {
        return EeKeyAccess::TwoWirePullUp30;
    }
    if (text == "direct") {
        return EeKeyAccess::DirectOrSpi;
    }
    if (text == "0") {
        return EeKeyAccess::NoEeprom;
    }
    return std::nullopt;
}

// The static local keeps the rows alive, which is what makes the span handed out by EeKeyList
// valid after the call.
const EeKeyListParse& BuiltIn() {
    static const EeKeyListParse builtIn = ParseEeKeyList(data::EepromKeysText(), "eeprom_keys.txt");
    return builtIn;
}

} // namespace

EeKeyListParse ParseEeKeyList(std::string_view text, std::string_view source) {
    EeKeyListParse parse;
    std::set<std::uint16_t> seen;
    for (const TableRow& row : TableRows(text)) {
        // Rows already read are dropped too, so a caller gets either the complete list or none of
        // it.
        const auto fail = [&](std::string_view problem) {
            parse.Rows.clear();
            parse.Error = TableLineError(source, row.LineNumber, problem);
            return parse;
        };
        if (row.Fields.size() != 2) {
            return fail("expected 2 fields: key | access");
        }
        const std::optional<std::uint16_t> key = ParseHwKeyText(row.Fields[0]);
        if (!key) {
            return fail("the key must be 0xHHHH");
        }
        const std::optional<EeKeyAccess> access = ParseAccess(row.Fields[1]);
        if (!access) {
            return fail("access must be 1, 2, direct or 0");
        }
        // insert reports false for a key already present. Without this test the lookup would
        // silently use the first of two rows.
        if (!seen.insert(*key).second) {
            return fail("key listed twice");
        }
        parse.Rows.push_back({*key, *access});
    }
    return parse;
}

std::span<const EeKeyRow> EeKeyList() {
    return BuiltIn().Rows;
}

EeKeyMode LookUpEeKey(std::uint16_t hwKey, int commandSet) {
    const std::span<const EeKeyRow> list = EeKeyList();
    const auto row = std::find_if(list.begin(), list.end(),
                                  [hwKey](const EeKeyRow& r) { return r.HwKey == hwKey; });
    if (row == list.end()) {
        return {};
    }
    switch (row->Access) {
    case EeKeyAccess::TwoWirePullUp03:
        return {1, kTwoWireSize, 3};
    case EeKeyAccess::TwoWirePullUp30:
        return {2, kTwoWireSize, 3};
    case EeKeyAccess::DirectOrSpi:
        // The sign test must stay: -1 has every bit set and would otherwise pass as revised. A
        // commandSet of 6 has bit 0x02 and gives mode 255; 4 does not and gives mode 3.
        if (commandSet >= 0 && (commandSet & kCommandSetRevised) != 0) {
            return {255, kDirectSize, 3};
        }
        return {3, kDirectSize, 1};
    case EeKeyAccess::NoEeprom:
        return {0, 0, 1};
    }
    return {};
}

std::string EeKeyListProblems() {
    return BuiltIn().Error;
}

} // namespace tarnwick
