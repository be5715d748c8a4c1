#pragma once

#include "link/czutchan.h"
#include "link/job_outcome.h"

#include <filesystem>

namespace tarnwick {

// Writes what a download job that ended well handed back to the file the operator chose: the
// image of a firmware download as Intel HEX, the bytes of an EEPROM download as they are, each
// written beside the file and renamed over it once complete. Returns the outcome, turned into
// the failure the download reports when the file cannot be written ("Storing HEX file -
// storing failed..." with the writer's message; "Storing BIN file - storing failed..." with
// "can't open file" or "can't write file"). Other jobs' outcomes come back unchanged.
LinkJobOutcome SaveDownload(CZUTchan& link, LinkJobOutcome outcome,
                            const std::filesystem::path& file);

} // namespace tarnwick
