// The site's automatic-mode directory table (auto_directories.txt in the settings folder)
// on any text: either a clean table whose every row is looked up as a unit of its key
// would be, or no rows and a reason.
#include "product/auto_directories.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const AutoDirectoryTable table = ParseAutoDirectoryTable(text, "auto_directories.txt");
    if (!table.Error.empty()) {
        if (!table.Rows.empty()) {
            std::abort();
        }
        return 0;
    }
    for (const AutoDirectoryRow& row : table.Rows) {
        if (row.Directory.empty() || row.Directory.back() != '/' || row.Extension.empty()) {
            std::abort();
        }
        for (const int customer : {row.Customer, 0, 5, 255}) {
            const AutoDirectoryLookup found = LookUpAutoDirectory(table, row.HwKey, customer);
            if (found.Status == AutoDirectoryStatus::KeyNotInTable) {
                std::abort();
            }
        }
    }
    (void)LookUpAutoDirectory(table, 0xFFFF, 0);
    return 0;
}
