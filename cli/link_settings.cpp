#include "cli/link_settings.h"

#include "link/scramble_key.h"
#include "link/speed_setting.h"
#include "product/station_markers.h"

namespace tarnwick::cli {

void ApplyLinkSettings(CZUTchan& link, const IniFile& settings, long long speedBaud) {
    link.ScrambleKey = ScrambleKeyFromSettings(settings);
    link.SpeedCode = ChosenSpeedCode(settings, speedBaud);
    link.SkipVerify = NonVerifyMarkerPresent();
}

} // namespace tarnwick::cli
