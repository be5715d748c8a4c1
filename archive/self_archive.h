#pragma once

#include "archive/kaldo.h"

namespace tarnwick {

// The archive of the running executable, read at start-up and only read afterwards.
CKaldo& SelfArchive();

} // namespace tarnwick
