#include "archive/self_archive.h"

namespace tarnwick {

CKaldo& SelfArchive() {
    static CKaldo archive;
    return archive;
}

void OpenSelf(const std::filesystem::path& executablePath) {
    if (!executablePath.empty()) {
        // A plain tool carries no archive (2) and stays empty; a damaged one (3) keeps
        // what could be read, and the start-up decides from the root what that means.
        (void)SelfArchive().Open(executablePath, false);
    }
}

} // namespace tarnwick
