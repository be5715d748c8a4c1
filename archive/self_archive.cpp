/*
 * Builds one archive object on first use and returns that same object to each caller.
 */
#include "archive/self_archive.h"

namespace tarnwick {

CKaldo& SelfArchive() {
    static CKaldo archive;
    return archive;
}

} // namespace tarnwick
