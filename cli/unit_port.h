#pragma once

#include "link/czutchan.h"
#include "platform/ini_file.h"
#include "platform/port_catalogue.h"

#include <functional>
#include <string>

namespace tarnwick::cli {

// A COM name that the port catalogue does not hold (the port is absent); a device path is
// never missing here: opening it tells.
bool PortMissing(const ResolvedPort& port);

// What a command or a station port gives the link before it opens the unit's port.
struct UnitLinkSetup {
    IniFile Settings;
    long long SpeedBaud = 0; // a rate given with --speed, 0 for the settings' code
    FrameTraceSink Trace;    // optional
    std::function<void(const char*)> PhaseTrace; // optional
};

// The link configured (ApplyLinkSettings), its port opened and its worker started, as every
// command and every station port does it. Empty when all went well; otherwise the text that
// says why (the port's open help, or the worker's failure). A port opened before the worker
// failed stays open: Opened tells.
struct UnitLinkStart {
    bool Opened = false;
    std::string Failure;
};
UnitLinkStart StartUnitLink(CZUTchan& link, const std::string& name, UnitLinkSetup setup);

} // namespace tarnwick::cli
