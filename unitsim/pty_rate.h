#pragma once

namespace tarnwick::unitsim {

// The line rate the tool has set on the slave side of the pseudo-terminal whose master is
// `masterFd` (line settings are shared by both sides), including rates outside the
// standard set; 0 when it cannot be read.
long PtyLineRate(int masterFd);

} // namespace tarnwick::unitsim
