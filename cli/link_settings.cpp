#include "cli/link_settings.h"

#include "front/session/link_settings.h"
#include "front/session/reference_images.h"
#include "product/station_markers.h"

namespace tarnwick::cli {

void ApplyLinkSettings(CZUTchan& link, const IniFile& settings, long long speedBaud,
                       std::function<void(const char*)> phaseTrace) {
    // Starting from the link's present settings keeps the fields not assigned below unchanged.
    LinkSettings chosen = link.Settings();
    chosen.ScrambleKey = ScrambleKeyFromSettings(settings);
    chosen.SpeedCode = ChosenSpeedCode(settings, speedBaud);
    chosen.SkipVerify = NonVerifyMarkerPresent();
    chosen.ReferenceImages = ReferenceImagesBesideProgram();
    chosen.PhaseTrace = std::move(phaseTrace);
    (void)link.Configure(std::move(chosen)); // before the worker starts
}

} // namespace tarnwick::cli
