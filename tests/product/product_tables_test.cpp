/*
 * Checks the built-in tables for hardware, updater keys, EEPROM access and automatic directories,
 * then the parsers and lookups behind them. The first tests compare the compiled-in text with the
 * data files and pin row counts, so adding or removing a table row means changing numbers here.
 * Hardware keys tie the tables together: EntryOf resolves keys from the other lists to a hardware
 * entry, whose family then limits the EEPROM access or file extension. Later tests parse short
 * texts with deliberate errors and load a site file that replaces the built-in directory table.
 */
#include "data/embedded_tables.h"
#include "product/auto_directories.h"
#include "product/eeprom_keys.h"
#include "product/firmware_name.h"
#include "product/hardware_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "product_test_support.h"

namespace {

using tarnwick::ProcessorFamily;

// Finds the entry whose inclusive key range holds key, or returns nullptr, which callers assert on
// before they read the family. The pointer is used after the loop ends, so it relies on
// HardwareTable exposing storage that outlives the call.
const tarnwick::HwTableEntry* EntryOf(std::uint16_t key) {
    for (const tarnwick::HwTableEntry& entry : tarnwick::HardwareTable()) {
        if (entry.HwKey <= key && key <= entry.LastHwKey) {
            return &entry;
        }
    }
    return nullptr;
}

// The compiled-in text is the data file byte for byte.
TEST(BuiltInTables, CompiledInTextIsTheDataFile) {
    const std::filesystem::path dataFolder = TARNWICK_DATA_FOLDER;
    struct EmbeddedCase {
        const char* file;
        std::string_view text;
    };
    const EmbeddedCase cases[] = {
        {"hardware_table.txt", tarnwick::data::HardwareTableText()},
        {"updater_keys.txt", tarnwick::data::UpdaterKeysText()},
        {"eeprom_keys.txt", tarnwick::data::EepromKeysText()},
        {"auto_directories.txt", tarnwick::data::AutoDirectoriesText()},
    };
    for (const EmbeddedCase& c : cases) {
        // Binary mode keeps line ends as they are on disk; translating them could make the
        // comparison fail or hide a difference.
        std::ifstream file(dataFolder / c.file, std::ios::binary);
        ASSERT_TRUE(file.is_open()) << c.file;
        const std::string content{std::istreambuf_iterator<char>(file), {}};
        // Two empty texts would compare equal, so an empty data file has to fail on its own.
        EXPECT_FALSE(content.empty()) << c.file;
        EXPECT_EQ(c.text, content) << c.file;
    }
}

TEST(BuiltInTables, ReadWithoutProblems) {
    EXPECT_EQ(tarnwick::HardwareTableProblems(), "");
    EXPECT_EQ(tarnwick::EeKeyListProblems(), "");
    EXPECT_EQ(tarnwick::BuiltInAutoDirectoryTable().Error, "");
}

TEST(BuiltInTables, HardwareTableShape) {
    const auto table = tarnwick::HardwareTable();
    // The key totals below build on this count: 37 ignition entries, one of them serving two keys,
    // give 38 ignition keys, and one device entry brings the sum to 39.
    ASSERT_EQ(table.size(), 38U);
    std::size_t keys = 0;
    std::size_t ignitionKeys = 0;
    std::size_t sharedEntries = 0;
    std::size_t deviceEntries = 0;
    std::size_t emptyPatternLists = 0;
    std::size_t multiPatternLists = 0;
    for (const tarnwick::HwTableEntry& entry : table) {
        // Both ends of the range count, so a single key gives 1 and 0x1020 to 0x1021 gives 2.
        const std::size_t served = entry.LastHwKey - entry.HwKey + 1U;
        keys += served;
        if (entry.HwKey < 0x8000) {
            ignitionKeys += served;
        } else {
            ++deviceEntries;
            EXPECT_EQ(served, 1U);
        }
        sharedEntries += served == 2 ? 1 : 0;
        emptyPatternLists += entry.FirmwareNamePatterns.empty() ? 1 : 0;
        multiPatternLists += entry.FirmwareNamePatterns.find(';') != std::string::npos ? 1 : 0;
        EXPECT_LE(entry.HardwareName.size(), 99U);
        EXPECT_LE(entry.FirmwareNamePatterns.size(), 99U);
    }
    EXPECT_EQ(keys, 39U);
    EXPECT_EQ(ignitionKeys, 38U);
    EXPECT_EQ(sharedEntries, 1U);
    EXPECT_EQ(deviceEntries, 1U);
    EXPECT_GT(emptyPatternLists, 0U);
    EXPECT_GT(multiPatternLists, 0U);
    // The calibration value of the companion programs goes to AVR units of key 0x1088.
    const tarnwick::HwTableEntry* calibration = EntryOf(0x1088);
    ASSERT_NE(calibration, nullptr);
    EXPECT_EQ(calibration->Family, ProcessorFamily::Avr);
}

// Every pattern of the table, written as a firmware name, fits the keys of its own entry
// and no other: no pattern hides another of its list, and no two products share files.
TEST(BuiltInTables, EveryPatternFitsItsOwnEntryOnly) {
    for (const tarnwick::HwTableEntry& entry : tarnwick::HardwareTable()) {
        // Goes through the lookup because it puts the hardware name in place of an empty pattern
        // list. With the raw field of the entry, such products would skip the while loop and go
        // untested.
        const tarnwick::HardwareLookup own = tarnwick::LookUpHardware(entry.HwKey);
        std::string_view list = own.FirmwareNamePatterns;
        while (!list.empty()) {
            const std::size_t semicolon = list.find(';');
            const std::string name = "190415A_" + std::string(list.substr(0, semicolon)) + ".hex";
            // Drops the pattern with its semicolon: position 7 in "tci8cal;tci8" removes 8
            // characters and leaves "tci8". The last pattern removes everything, which ends the
            // loop.
            list.remove_prefix(semicolon == std::string_view::npos ? list.size() : semicolon + 1);
            for (const tarnwick::HwTableEntry& other : tarnwick::HardwareTable()) {
                // Compares addresses, so separate HardwareTable calls must expose the same stored
                // entries; with copies an entry would look foreign to itself. The expected bits
                // are exact: another entry must report kNameOtherHardware and nothing else.
                const int fits = &other == &entry ? 0 : tarnwick::kNameOtherHardware;
                // The counter is wider than 16 bits so the loop could end even at LastHwKey
                // 0xFFFF; a uint16_t would wrap to 0 and never pass it.
                for (unsigned key = other.HwKey; key <= other.LastHwKey; ++key) {
                    EXPECT_EQ(tarnwick::CheckFirmwareName(static_cast<std::uint16_t>(key), 255,
                                                          std::nullopt, "/fw/" + name, 0)
                                  .Bits,
                              fits)
                        << name << " against " << other.HardwareName;
                }
            }
        }
    }
}

TEST(BuiltInTables, UpdaterKeyListShape) {
    const auto keys = tarnwick::UpdaterKeyList();
    EXPECT_EQ(keys.size(), 36U);
    // 36 keys with 35 distinct values mean that one key is listed twice, so removing the repeat
    // would change only the first number.
    EXPECT_EQ(std::set<std::uint16_t>(keys.begin(), keys.end()).size(), 35U);
    for (const std::uint16_t key : keys) {
        EXPECT_NE(EntryOf(key), nullptr) << std::hex << key;
    }
}

TEST(BuiltInTables, EeKeyListShape) {
    std::map<tarnwick::EeKeyAccess, int> counts;
    for (const tarnwick::EeKeyRow& row : tarnwick::EeKeyList()) {
        ++counts[row.Access];
        const tarnwick::HwTableEntry* entry = EntryOf(row.HwKey);
        ASSERT_NE(entry, nullptr) << std::hex << row.HwKey;
        // Two-wire access drives AVR registers; direct access needs the SH-2 command set.
        if (row.Access == tarnwick::EeKeyAccess::TwoWirePullUp03 ||
            row.Access == tarnwick::EeKeyAccess::TwoWirePullUp30) {
            EXPECT_EQ(entry->Family, ProcessorFamily::Avr) << std::hex << row.HwKey;
        }
        if (row.Access == tarnwick::EeKeyAccess::DirectOrSpi) {
            EXPECT_EQ(entry->Family, ProcessorFamily::Sh2) << std::hex << row.HwKey;
        }
    }
    // Indexing a missing kind inserts 0, so a kind that vanished from the list shows up as a wrong
    // count.
    EXPECT_EQ(counts[tarnwick::EeKeyAccess::TwoWirePullUp03], 17);
    EXPECT_EQ(counts[tarnwick::EeKeyAccess::TwoWirePullUp30], 10);
    EXPECT_EQ(counts[tarnwick::EeKeyAccess::DirectOrSpi], 3);
    EXPECT_EQ(counts[tarnwick::EeKeyAccess::NoEeprom], 1);
}

TEST(BuiltInTables, AutoDirectoryTableShape) {
    const tarnwick::AutoDirectoryTable table = tarnwick::BuiltInAutoDirectoryTable();
    ASSERT_EQ(table.Rows.size(), 26U);
    // Customers listed for each key, where -1 stands for a "*" row that serves any customer. The
    // 26 rows cover 24 keys: 23 keys have one row each and one key has three.
    std::map<std::uint16_t, std::set<int>> customers;
    int hexRows = 0;
    int motRows = 0;
    for (const tarnwick::AutoDirectoryRow& row : table.Rows) {
        customers[row.HwKey].insert(row.Customer);
        const tarnwick::HwTableEntry* entry = EntryOf(row.HwKey);
        ASSERT_NE(entry, nullptr) << std::hex << row.HwKey;
        EXPECT_EQ(row.Directory.back(), '/');
        if (row.Extension == "hex") {
            ++hexRows;
        } else if (row.Extension == "mot") {
            ++motRows;
            EXPECT_EQ(entry->Family, ProcessorFamily::Sh2) << "S-records are SH-2 firmware";
        }
    }
    EXPECT_EQ(customers.size(), 24U);
    // 23 and 3 add up to the 26 rows, which proves that no row has a third extension; the loop
    // itself does not reject one.
    EXPECT_EQ(hexRows, 23);
    EXPECT_EQ(motRows, 3);
    int perCustomerKeys = 0;
    for (const auto& [key, versions] : customers) {
        if (versions != std::set<int>{-1}) {
            ++perCustomerKeys;
            EXPECT_EQ(versions, (std::set<int>{0, 2, 3})) << std::hex << key;
        }
    }
    EXPECT_EQ(perCustomerKeys, 1);
}

TEST(LookUpHardware, KnownAndUnknownKeys) {
    // Columns in the order the table reads, not packed.
    // NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding)
    struct LookupCase {
        std::uint16_t key;
        const char* name;
        const char* patterns;
        bool known;
    };
    // 0x7FFF and 0x8000 sit on either side of the border between the two texts for unknown keys.
    // Unknown keys still get a name and a pattern, so only the known flag tells them apart.
    const LookupCase cases[] = {
        {0x1088, "TCI-8 Calibrated", "tci8cal;tci8", true},
        {0x1020, "KRT-50", "KRT-50", true}, // empty list: the name is the pattern
        {0x1021, "KRT-50", "KRT-50", true},
        {0x8001, "IGT-3 Ignition Tester", "igtester;igt3", true},
        {0x0000, "unknown ignition", "unknown ignition", false},
        {0x1089, "unknown ignition", "unknown ignition", false},
        {0x7FFF, "unknown ignition", "unknown ignition", false},
        {0x8000, "unknown device", "unknown device", false},
        {0x9000, "unknown device", "unknown device", false},
        {0xFFFF, "unknown device", "unknown device", false},
    };
    for (const LookupCase& c : cases) {
        const tarnwick::HardwareLookup lookup = tarnwick::LookUpHardware(c.key);
        EXPECT_EQ(lookup.HardwareName, c.name) << std::hex << c.key;
        EXPECT_EQ(lookup.FirmwareNamePatterns, c.patterns) << std::hex << c.key;
        EXPECT_EQ(lookup.Known, c.known) << std::hex << c.key;
    }
}

TEST(LookUpEeKey, ModesSizesAndCapabilities) {
    struct EeCase {
        std::uint16_t key;
        int commandSet;
        int mode;
        int size;
        int capability;
    };
    // In the rows for 0x3001 to 0x3003 the command set decides: 2 and 6 give mode 255 with
    // capability 3, while 0, 1, 5 and -1 give mode 3 with capability 1. The size stays 0x8000.
    // Mode 0 comes with size 0, yet the capability can still be 1, as for 0x1091.
    const EeCase cases[] = {
        {0x1088, 0, 1, 0x4000, 3},  {0x1088, 5, 1, 0x4000, 3},   {0x1050, 1, 2, 0x4000, 3},
        {0x1090, 0, 2, 0x4000, 3},  {0x3001, 2, 255, 0x8000, 3}, {0x3003, 6, 255, 0x8000, 3},
        {0x3001, 0, 3, 0x8000, 1},  {0x3002, 1, 3, 0x8000, 1},   {0x3002, 5, 3, 0x8000, 1},
        {0x3001, -1, 3, 0x8000, 1}, {0x1091, 0, 0, 0, 1},        {0x2001, 2, 0, 0, 0},
        {0x8001, 0, 0, 0, 0},       {0x7777, 2, 0, 0, 0},
    };
    for (const EeCase& c : cases) {
        const tarnwick::EeKeyMode mode = tarnwick::LookUpEeKey(c.key, c.commandSet);
        EXPECT_EQ(mode.EeMode, c.mode) << std::hex << c.key << " cs " << c.commandSet;
        EXPECT_EQ(mode.EeSize, c.size) << std::hex << c.key;
        EXPECT_EQ(mode.EeCapability, c.capability) << std::hex << c.key;
    }
}

TEST(LookUpAutoDirectory, RowsByKeyAndCustomer) {
    const tarnwick::AutoDirectoryTable table = tarnwick::BuiltInAutoDirectoryTable();
    using Status = tarnwick::AutoDirectoryStatus;
    struct DirCase {
        std::uint16_t key;
        int customer;
        Status status;
        const char* directory;
        const char* extension;
    };
    // 0x1001 has one row for any customer, so 0 and 225 get the same directory. 0x1088 has rows
    // for 0, 2 and 3, and customer 1 does not fall back to the standard directory. Both kinds of
    // failure leave directory and extension empty.
    const DirCase cases[] = {
        {0x1001, 0, Status::Found, "/mnt/firmware/ignition/dci1/", "hex"},
        {0x1001, 225, Status::Found, "/mnt/firmware/ignition/dci1/", "hex"},
        {0x1088, 0, Status::Found, "/mnt/firmware/ignition/tci8/standard/", "hex"},
        {0x1088, 2, Status::Found, "/mnt/firmware/ignition/tci8/customer2/", "hex"},
        {0x1088, 3, Status::Found, "/mnt/firmware/ignition/tci8/customer3/", "hex"},
        {0x1088, 1, Status::NoRowForCustomer, "", ""},
        {0x1088, 200, Status::NoRowForCustomer, "", ""},
        {0x3001, 0, Status::Found, "/mnt/firmware/multispark/shx4/", "mot"},
        {0x1091, 0, Status::KeyNotInTable, "", ""},
        {0x7777, 0, Status::KeyNotInTable, "", ""},
    };
    for (const DirCase& c : cases) {
        const tarnwick::AutoDirectoryLookup lookup =
            tarnwick::LookUpAutoDirectory(table, c.key, c.customer);
        EXPECT_EQ(lookup.Status, c.status) << std::hex << c.key << " " << std::dec << c.customer;
        EXPECT_EQ(lookup.Directory, c.directory) << std::hex << c.key;
        EXPECT_EQ(lookup.Extension, c.extension) << std::hex << c.key;
    }
}

TEST(TableFiles, LayoutRules) {
    // Comments, blank lines, CR LF line ends and spaces around fields.
    const auto parse = tarnwick::ParseHardwareTable("# comment\r\n\r\n   # indented comment\n"
                                                    "0x0001 |avr| One |a;b\r\n"
                                                    "\t0x0002-0x0003\t|\tdspic\t|\tTwo words\t|\t\n"
                                                    "0x8000|sh2|Three|c",
                                                    "test");
    ASSERT_EQ(parse.Error, "");
    ASSERT_EQ(parse.Entries.size(), 3U);
    EXPECT_EQ(parse.Entries[0].HardwareName, "One");
    EXPECT_EQ(parse.Entries[0].FirmwareNamePatterns, "a;b");
    EXPECT_EQ(parse.Entries[1].HwKey, 2);
    EXPECT_EQ(parse.Entries[1].LastHwKey, 3);
    EXPECT_EQ(parse.Entries[1].Family, ProcessorFamily::DsPic);
    EXPECT_EQ(parse.Entries[1].HardwareName, "Two words");
    // The second entry ends in a separator, so its fourth field is present but empty. Patterns may
    // be empty; a hardware name may not.
    EXPECT_EQ(parse.Entries[1].FirmwareNamePatterns, "");
    EXPECT_EQ(parse.Entries[2].FirmwareNamePatterns, "c");
}

TEST(TableFiles, BadHardwareTables) {
    struct BadCase {
        std::string text;
        const char* error;
    };
    const std::string name100(100, 'n');
    const BadCase cases[] = {
        {"0x0001 | avr | One", "test line 1: expected 4 fields"},
        {"# c\n0x0001 | avr | One | a | b", "test line 2: expected 4 fields"},
        {"1 | avr | One | a", "test line 1: keys must be"},
        {"0x10000 | avr | One | a", "test line 1: keys must be"},
        {"0xg001 | avr | One | a", "test line 1: keys must be"},
        {"0x0001-0x0003 | avr | One | a", "test line 1: keys must be"},
        {"0x0002-0x0001 | avr | One | a", "test line 1: keys must be"},
        {"0x0001 | arm | One | a", "test line 1: family must be"},
        {"0x0001 | avr |  | a", "test line 1: the hardware name must have 1 to 99 bytes"},
        {"0x0001 | avr | " + name100 + " | a", "test line 1: the hardware name must"},
        {"0x0001 | avr | One | " + name100, "test line 1: the pattern list must"},
        {"0x0001 | avr | One | a\n0x0000-0x0001 | avr | Two | b",
         "test line 2: hardware key listed twice"},
    };
    for (const BadCase& c : cases) {
        const auto parse = tarnwick::ParseHardwareTable(c.text, "test");
        // Searching backwards from position 0 can match only at the start, so this is a
        // starts-with test and the table can shorten long messages.
        EXPECT_EQ(parse.Error.rfind(c.error, 0), 0U) << c.text << "\n -> " << parse.Error;
        // One bad line discards the whole result, even when an earlier line was valid, as in the
        // duplicate case.
        EXPECT_TRUE(parse.Entries.empty()) << c.text;
    }
    // 99 bytes are allowed.
    const std::string name99(99, 'n');
    EXPECT_EQ(tarnwick::ParseHardwareTable("0x1 | avr | " + name99 + " | " + name99, "t").Error,
              "");
}

TEST(TableFiles, BadKeyListsAndEeKeyLists) {
    // Repeated keys are kept in this list, unlike in the hardware and EEPROM tables, where they
    // are errors.
    EXPECT_EQ(tarnwick::ParseKeyList("0x0001\n0x0001\n", "k").Keys.size(), 2U);
    EXPECT_EQ(tarnwick::ParseKeyList("0x0001\n0x0002 | x\n", "k").Error,
              "k line 2: expected one key 0xHHHH");
    EXPECT_EQ(tarnwick::ParseKeyList("4096\n", "k").Error, "k line 1: expected one key 0xHHHH");
    struct BadCase {
        const char* text;
        const char* error;
    };
    // 3 and 255 are modes that LookUpEeKey can return, but the file does not accept them as access
    // values.
    const BadCase cases[] = {
        {"0x0001", "e line 1: expected 2 fields"},
        {"0x0001 | 3", "e line 1: access must be"},
        {"0x0001 | 255", "e line 1: access must be"},
        {"x | 1", "e line 1: the key must be"},
        {"0x0001 | 1\n0x0001 | 2", "e line 2: key listed twice"},
    };
    for (const BadCase& c : cases) {
        const auto parse = tarnwick::ParseEeKeyList(c.text, "e");
        EXPECT_EQ(parse.Error.rfind(c.error, 0), 0U) << c.text << "\n -> " << parse.Error;
        EXPECT_TRUE(parse.Rows.empty());
    }
}

TEST(TableFiles, BadAutoDirectoryTables) {
    struct BadCase {
        std::string text;
        const char* error;
    };
    // The path with 258 letters has 1 + 258 + 1 = 260 bytes, one over the limit. The last four
    // cases hold one rule: a key has either a single "*" row or rows for distinct customers.
    // Mixing the two is refused in both orders, so the check cannot depend on which row comes
    // first.
    const BadCase cases[] = {
        {"0x0001 | * | /fw/", "a line 1: expected 4 fields"},
        {"0x0001 | 10 | /fw/ | hex", "a line 1: the customer must be"},
        {"0x0001 | ? | /fw/ | hex", "a line 1: the customer must be"},
        {"0x0001 | * | /fw | hex", "a line 1: the directory must"},
        {"0x0001 | * | | hex", "a line 1: the directory must"},
        {"0x0001 | * | /" + std::string(258, 'd') + "/ | hex", "a line 1: the directory must"},
        {"0x0001 | * | /f\tw/ | hex", "a line 1: the directory must"},
        {"0x0001 | * | /fw/ | .hex", "a line 1: the extension must"},
        {"0x0001 | * | /fw/ | ", "a line 1: the extension must"},
        {"0x0001 | * | /fw/ | hex\n0x0001 | 2 | /fw/ | hex", "a line 2: a key has either"},
        {"0x0001 | 2 | /fw/ | hex\n0x0001 | * | /fw/ | hex", "a line 2: a key has either"},
        {"0x0001 | 2 | /fw/ | hex\n0x0001 | 2 | /fw2/ | hex", "a line 2: a key has either"},
        {"0x0001 | * | /fw/ | hex\n0x0001 | * | /fw/ | hex", "a line 2: a key has either"},
    };
    for (const BadCase& c : cases) {
        const tarnwick::AutoDirectoryTable table = tarnwick::ParseAutoDirectoryTable(c.text, "a");
        EXPECT_EQ(table.Error.rfind(c.error, 0), 0U) << c.text << "\n -> " << table.Error;
        EXPECT_TRUE(table.Rows.empty());
    }
    // 259 bytes are allowed; letters name customer versions 200 to 225.
    const auto table = tarnwick::ParseAutoDirectoryTable(
        "0x0001 | * | /" + std::string(257, 'd') + "/ | hex\n0x0002 | b | /fw/ | MOT", "a");
    ASSERT_EQ(table.Error, "");
    // Row 1 is the one with customer b: a counts as 200, so b is 201.
    EXPECT_EQ(table.Rows.at(1).Customer, 201);
}

// Takes one folder through successive states of the site file: absent, valid, bad line, too large,
// a directory, binary bytes. Each step overwrites or removes what the last one left, so the order
// matters. In the failing states the 26 built-in rows come back together with a non-empty Error,
// so Error does not mean that the table is empty.
TEST(AutoDirectoryOverride, SiteFileInTheConfigFolder) {
    product_test::TempFolder config;
    const std::filesystem::path file = config.Path() / "auto_directories.txt";

    tarnwick::AutoDirectoryTable table = tarnwick::LoadAutoDirectoryTable(config.Path());
    EXPECT_EQ(table.Source, "built-in");
    EXPECT_EQ(table.Error, "");
    EXPECT_EQ(table.Rows.size(), 26U);

    product_test::WriteFile(file, "# our shares\n0x1088 | * | /srv/fw/tci8/ | hex\n");
    table = tarnwick::LoadAutoDirectoryTable(config.Path());
    EXPECT_EQ(table.Source, file.string());
    EXPECT_EQ(table.Error, "");
    ASSERT_EQ(table.Rows.size(), 1U);
    const tarnwick::AutoDirectoryLookup found = tarnwick::LookUpAutoDirectory(table, 0x1088, 7);
    EXPECT_EQ(found.Status, tarnwick::AutoDirectoryStatus::Found);
    EXPECT_EQ(found.Directory, "/srv/fw/tci8/");
    // The override replaces the whole table.
    EXPECT_EQ(tarnwick::LookUpAutoDirectory(table, 0x1001, 0).Status,
              tarnwick::AutoDirectoryStatus::KeyNotInTable);

    // Through the config folder of the environment.
    {
        // The braces limit env to the one call without a folder argument. A single row shows that
        // the site file was found, as the built-in table has 26.
        product_test::ScopedEnvironment env("TARNWICK_CONFIG_DIR", config.Path().string());
        EXPECT_EQ(tarnwick::LoadAutoDirectoryTable().Rows.size(), 1U);
    }

    // A bad override leaves the built-in table in force and says why.
    product_test::WriteFile(file, "0x1088 | * | /srv/fw/tci8/ | hex\n0x1089 | * | /srv/fw | hex\n");
    table = tarnwick::LoadAutoDirectoryTable(config.Path());
    EXPECT_EQ(table.Rows.size(), 26U);
    EXPECT_EQ(table.Error, file.string() + " line 2: the directory must end with \"/\" and have at "
                                           "most 259 bytes");

    // A run of '#' without a line end is one long comment with no bad line in it, so only the size
    // can cause the error.
    product_test::WriteFile(file, std::string(std::size_t{2} * 1024 * 1024, '#'));
    table = tarnwick::LoadAutoDirectoryTable(config.Path());
    EXPECT_EQ(table.Rows.size(), 26U);
    EXPECT_EQ(table.Error, file.string() + ": larger than 1 MB");

    std::filesystem::remove(file);
    // The path exists again but is no regular file. This has to report an error, whereas a missing
    // file quietly selects the built-in table.
    std::filesystem::create_directory(file);
    table = tarnwick::LoadAutoDirectoryTable(config.Path());
    EXPECT_EQ(table.Rows.size(), 26U);
    EXPECT_EQ(table.Error, file.string() + ": not a readable file");

    // Binary junk with NUL bytes is a bad line, not a crash.
    std::filesystem::remove(file);
    // The explicit length is needed because of the NUL: built from the pointer alone, the string
    // would end after 10 bytes. Count the 24 bytes again if the text changes.
    product_test::WriteFile(file, std::string("0x1088 | *\0 | /a/ | hex\n", 24));
    table = tarnwick::LoadAutoDirectoryTable(config.Path());
    EXPECT_EQ(table.Rows.size(), 26U);
    EXPECT_NE(table.Error, "");
}

} // namespace
