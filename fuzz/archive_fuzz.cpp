// The packed archive as the start-up meets it in its own executable: the search, the tree
// with and without the files' data, every export, the mode decision and the included
// firmware's reading. An export yields exactly Size bytes or nothing, and never more than
// an import can store.
#include "archive/kaldo.h"
#include "front/firmware/included_firmware.h"
#include "front/startup/app_mode.h"
#include "fuzz/memory_file.h"
#include "hexfile/hex_file.h"

#include <cstdlib>

namespace {

using namespace tarnwick;

void ExportEveryFile(CKaldo& archive, KALDO_FILE& dir, const std::string& path, int depth) {
    if (depth > CKaldo::kMaxTreeDepth) {
        std::abort();
    }
    for (KALDO_FILE& child : dir.Children) {
        const std::string name(child.NameText());
        if (child.IsDirectory()) {
            std::string inner = path;
            inner += '\\';
            inner += name;
            ExportEveryFile(archive, child, inner, depth + 1);
            continue;
        }
        // A name that repeats or is cut to 52 bytes may find another entry: only the
        // found one's Size can be held against the result.
        const KALDO_FILE* found = archive.FindFile(path, name);
        const auto bytes = archive.ExportFile(path, name);
        if (bytes && (found == nullptr || bytes->size() != found->Size ||
                      bytes->size() > CKaldo::kMaxImportSize)) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tarnwick::fuzz::TMemoryFile host(data, size);
    if (!host.Complete()) {
        return 0;
    }
    for (const bool treeOnly : {false, true}) {
        CKaldo archive;
        (void)archive.Open(host.Path(), treeOnly);
        ExportEveryFile(archive, archive.Root(), "", 0);
    }
    CKaldo self;
    const AppModeDecision decision = DetectMode(host.Path(), self);
    if (decision.AppMode == kAppModeUpdater) {
        THexFile image(0x18000);
        (void)LoadIncludedFirmware(image, self, decision.IncludedFirmwareName);
    }
    return 0;
}
