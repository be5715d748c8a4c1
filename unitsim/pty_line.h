#pragma once

#include "platform/unique_fd.h"

#include <string>

namespace tarnwick::unitsim {

// The unit's end of a pseudo-terminal: the master side, non-blocking, raw (no echo, no
// line editing) until the tool sets its own line settings on the slave side.
struct PtyLine {
    UniqueFd master;
    std::string slavePath;
};

// Opens a fresh pseudo-terminal; on failure returns an empty line and sets `error`.
PtyLine OpenPtyLine(std::string& error);

} // namespace tarnwick::unitsim
