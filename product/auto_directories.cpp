/*
 * Parses a four-column text table that maps a key and a customer version to a directory and an
 * extension, and looks rows up in it. Loading prefers a file in the configuration folder and falls
 * back to the built-in text when that file is absent or unusable. Parsing is all or nothing: the
 * first bad row empties the table and sets Error. The lookup can stop at its first match because
 * the parser refuses overlapping rows for a key.
 */
#include "product/auto_directories.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "data/embedded_tables.h"
#include "platform/app_paths.h"
#include "platform/unique_file.h"
#include "product/product_table_text.h"

namespace tarnwick {

namespace {

constexpr std::size_t kDirectoryLimit = 259;
constexpr std::size_t kExtensionLimit = 15;
// A table of a few dozen rows; anything this large is not one.
constexpr std::uintmax_t kOverrideFileLimit = std::uintmax_t{1024} * 1024;

// "*" for every customer version, a digit 0 to 9, or a letter for 200 to 225.
std::optional<int> ParseCustomer(std::string_view text) {
    if (text == "*") {
        // The wildcard value, tested again by the parser and the lookup; it cannot collide with 0
        // to 9 or 200 to 225.
        return -1;
    }
    if (text.size() != 1) {
        return std::nullopt;
    }
    const char c = text[0];
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'Z') {
        // 'C' gives 200 + 2 = 202, and so does 'c', so rows for both under one key count as
        // duplicates.
        return 200 + (c - 'A');
    }
    if (c >= 'a' && c <= 'z') {
        return 200 + (c - 'a');
    }
    return std::nullopt;
}

// The limit counts bytes, not characters. The cast to unsigned lets UTF-8 bytes from 0x80 up pass,
// which a signed char would make negative and so below 0x20.
bool ValidDirectory(std::string_view text) {
    return !text.empty() && text.size() <= kDirectoryLimit && text.back() == '/' &&
           std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Spelled-out ranges keep the test to ASCII whatever the locale; a leading dot is refused.
bool ValidExtension(std::string_view text) {
    return !text.empty() && text.size() <= kExtensionLimit &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

// The whole file, at most kOverrideFileLimit bytes of it; false when it cannot be read.
bool ReadSmallFile(const std::filesystem::path& path, std::string& text) {
    const UniqueFile file = OpenFile(path, "rbe");
    if (!file) {
        return false;
    }
    std::array<char, 4096> block{};
    // A file of exactly the limit fills 256 blocks, then gets one more read that returns 0 bytes
    // and succeeds. One that grew past the limit after its size was checked leaves the loop and
    // fails.
    while (text.size() <= kOverrideFileLimit) {
        const std::size_t count = std::fread(block.data(), 1, block.size(), file.get());
        text.append(block.data(), count);
        // A short count means either end of file or an error, and only ferror tells them apart.
        if (count < block.size()) {
            return std::ferror(file.get()) == 0;
        }
    }
    return false;
}

} // namespace

AutoDirectoryTable ParseAutoDirectoryTable(std::string_view text, std::string_view source) {
    AutoDirectoryTable table;
    table.Source = source;
    // Per key: whether it has a row for every customer, and its single customer versions.
    std::map<std::uint16_t, std::set<int>> customersOfKey;
    for (const TableRow& row : TableRows(text)) {
        // Drops the rows accepted so far, so a caller never gets part of a table along with an
        // error.
        const auto fail = [&](std::string_view problem) {
            table.Rows.clear();
            table.Error = TableLineError(source, row.LineNumber, problem);
            return table;
        };
        if (row.Fields.size() != 4) {
            return fail("expected 4 fields: key | customer | directory | extension");
        }
        const std::optional<std::uint16_t> key = ParseHwKeyText(row.Fields[0]);
        if (!key) {
            return fail("the key must be 0xHHHH");
        }
        const std::optional<int> customer = ParseCustomer(row.Fields[1]);
        if (!customer) {
            return fail("the customer must be *, a digit or a letter");
        }
        if (!ValidDirectory(row.Fields[2])) {
            return fail("the directory must end with \"/\" and have at most 259 bytes");
        }
        if (!ValidExtension(row.Fields[3])) {
            return fail("the extension must be 1 to 15 letters or digits");
        }
        std::set<int>& customers = customersOfKey[*key];
        // After "*" any further row fails the first test, and "*" after "5" fails the second. A
        // repeated "5" fails the insert, while "5" and "A" are stored as 5 and 200. The insert
        // comes last so that it runs only once the wildcard tests have passed.
        if (customers.count(-1) != 0 || (*customer == -1 && !customers.empty()) ||
            !customers.insert(*customer).second) {
            return fail("a key has either one row for every customer (*) or one row per "
                        "customer version");
        }
        table.Rows.push_back(
            {*key, *customer, std::string(row.Fields[2]), std::string(row.Fields[3])});
    }
    return table;
}

// Goes through the same parser as an override file, so its text must obey the same row rules.
AutoDirectoryTable BuiltInAutoDirectoryTable() {
    return ParseAutoDirectoryTable(data::AutoDirectoriesText(), "built-in");
}

AutoDirectoryTable LoadAutoDirectoryTable(const std::filesystem::path& configFolder) {
    const std::filesystem::path path = configFolder / kAutoDirectoriesFileName;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return BuiltInAutoDirectoryTable();
    }
    // Error then explains why the override was rejected, while Rows and Source belong to the
    // built-in table; a filled Error does not mean an empty table here.
    const auto useBuiltIn = [](std::string why) {
        AutoDirectoryTable table = BuiltInAutoDirectoryTable();
        table.Error = std::move(why);
        return table;
    };
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // error must be tested first, because is_regular_file overwrites it with its own result.
    if (error || !std::filesystem::is_regular_file(path, error)) {
        return useBuiltIn(path.string() + ": not a readable file");
    }
    if (size > kOverrideFileLimit) {
        return useBuiltIn(path.string() + ": larger than 1 MB");
    }
    std::string text;
    if (!ReadSmallFile(path, text)) {
        return useBuiltIn(path.string() + ": cannot be read");
    }
    AutoDirectoryTable table = ParseAutoDirectoryTable(text, path.string());
    if (!table.Error.empty()) {
        return useBuiltIn(table.Error);
    }
    return table;
}

AutoDirectoryTable LoadAutoDirectoryTable() {
    return LoadAutoDirectoryTable(ConfigFolder());
}

AutoDirectoryLookup LookUpAutoDirectory(const AutoDirectoryTable& table, std::uint16_t hwKey,
                                        int customer) {
    // Separates a key with no rows at all from one whose rows name only other customers.
    bool keyFound = false;
    for (const AutoDirectoryRow& row : table.Rows) {
        if (row.HwKey != hwKey) {
            continue;
        }
        keyFound = true;
        if (row.Customer == -1 || row.Customer == customer) {
            return {AutoDirectoryStatus::Found, row.Directory, row.Extension};
        }
    }
    return {keyFound ? AutoDirectoryStatus::NoRowForCustomer : AutoDirectoryStatus::KeyNotInTable,
            {},
            {}};
}

} // namespace tarnwick
