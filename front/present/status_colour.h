#pragma once

#include "front/present/colour.h"

#include <optional>
#include <string_view>

namespace tarnwick {

// The colour the status line gives the text a job ended with: red for a failure, yellow for
// an upload into a unit that is not locked, green for a job done; none (the neutral
// background) for any other text, such as a decision that left the unit as it was.
std::optional<Rgb> EndTextColour(bool failed, std::string_view text);

} // namespace tarnwick
