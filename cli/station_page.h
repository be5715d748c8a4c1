#pragma once

#include <string_view>

namespace tarnwick::cli {

// The station's page (cli/station_page.html), built into the program.
std::string_view StationPageHtml();

} // namespace tarnwick::cli
