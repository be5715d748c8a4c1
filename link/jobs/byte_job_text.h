#pragma once

#include "link/job_codes.h"

#include <string>

namespace tarnwick {

// The error text of a byte job that failed: the step that failed and its address ("Loading
// byte <0x0074> - comunication failed...").
std::string ByteJobErrorText(bool load, JobEnd end, int address);

} // namespace tarnwick
