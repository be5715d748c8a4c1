#include "cli/link_settings.h"

#include "front/link_settings.h"
#include "front/reference_images.h"
#include "product/station_markers.h"

namespace tarnwick::cli {

void ApplyLinkSettings(CZUTchan& link, const IniFile& settings, long long speedBaud) {
    link.ScrambleKey = ScrambleKeyFromSettings(settings);
    link.SpeedCode = ChosenSpeedCode(settings, speedBaud);
    link.SkipVerify = NonVerifyMarkerPresent();
    link.ReferenceImages = ReferenceImagesBesideProgram();
}

} // namespace tarnwick::cli
