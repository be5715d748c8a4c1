#pragma once

#include "link/czutchan.h"
#include "platform/ini_file.h"

#include <functional>

namespace tarnwick::cli {

// What a command's link takes from the settings file and the station folder before it opens
// the port: the scramble key, the speed code (speedBaud, a rate given with --speed, wins over
// the setting; 0 keeps the setting), the station's non-verify marker, which skips the verify
// phase as in the window, and the reference bootloader images in TESTBL beside the program;
// phaseTrace (optional) hears each phase text a job shows.
void ApplyLinkSettings(CZUTchan& link, const IniFile& settings, long long speedBaud,
                       std::function<void(const char*)> phaseTrace = {});

} // namespace tarnwick::cli
