#include "product/family_row.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tarnwick {
namespace {

TEST(FamilyRow, EachFamilyHasOneRowWithTheNamesItIsKnownBy) {
    const struct {
        ProcessorFamily family;
        const char* name;
        const char* tableName;
        bool variant;
        const char* bootloaderUnit;
    } cases[] = {
        {ProcessorFamily::Avr, "Avr", "avr", false, "bytes"},
        {ProcessorFamily::DsPic, "DsPic", "dspic", true, "words"},
        {ProcessorFamily::Sh2, "Sh2", "sh2", true, "bytes"},
    };
    std::set<std::string> names;
    for (const auto& c : cases) {
        const FamilyRow* row = FindFamilyRow(c.family);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(&FamilyRowOf(c.family), row);
        EXPECT_EQ(std::string(row->Name), c.name);
        EXPECT_EQ(std::string(row->TableName), c.tableName);
        EXPECT_EQ(FamilyOfTableName(c.tableName), c.family);
        EXPECT_EQ(row->HeadHasVariant, c.variant) << c.name;
        EXPECT_EQ(std::string(row->BootloaderUnit), c.bootloaderUnit);
        names.insert(row->Name);
    }
    EXPECT_EQ(names.size(), kFamilyRows.size());
    EXPECT_EQ(FamilyOfTableName("Avr"), std::nullopt);
    EXPECT_EQ(FamilyOfTableName("pic"), std::nullopt);
    EXPECT_EQ(FindFamilyRow(static_cast<ProcessorFamily>(7)), nullptr);
}

TEST(FamilyRow, OnlyAnAvrUnitOfTheCalibratedKeyKeepsACalibration) {
    EXPECT_TRUE(KeepsCalibration(ProcessorFamily::Avr, kCalibratedHwKey));
    EXPECT_FALSE(KeepsCalibration(ProcessorFamily::Avr, kCalibratedHwKey + 1));
    EXPECT_FALSE(KeepsCalibration(ProcessorFamily::DsPic, kCalibratedHwKey));
    EXPECT_FALSE(KeepsCalibration(ProcessorFamily::Sh2, kCalibratedHwKey));
}

} // namespace
} // namespace tarnwick
