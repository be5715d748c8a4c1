#include "cli/unit_port.h"

#include "cli/link_settings.h"
#include "cli/port_help.h"
#include "front/session/end_texts.h"

namespace tarnwick::cli {

bool PortMissing(const ResolvedPort& port) {
    return port.Number != 0 && !PortKnown(port.Number);
}

UnitLinkStart StartUnitLink(CZUTchan& link, const std::string& name, UnitLinkSetup setup) {
    UnitLinkStart start;
    ApplyLinkSettings(link, setup.Settings, setup.SpeedBaud, std::move(setup.PhaseTrace));
    if (setup.Trace) {
        link.SetFrameTrace(std::move(setup.Trace));
    }
    if (link.OpenPort(name, CZUTchan::kOpenBaud)) {
        start.Failure = PortOpenHelp(name, link.Port().PortDevice, link.Port().PortError);
        return start;
    }
    start.Opened = true;
    if (link.StartWorker() != StartResult::Started) {
        start.Failure = TextWorkerNotStarted;
    }
    return start;
}

} // namespace tarnwick::cli
