#include "link/jobs/byte_job_text.h"

#include "link/job_texts.h"

#include <array>
#include <cstdio>

namespace tarnwick {

std::string ByteJobErrorText(bool load, JobEnd end, int address) {
    const char* step = end == JobEnd::AddressRefused ? ByteStepAddress
                       : load                        ? ByteStepLoad
                                                     : ByteStepStore;
    std::array<char, 96> text{};
    (void)std::snprintf(text.data(), text.size(), "%s <0x%04x> - %s", step, address,
                        ByteStepFailed);
    return text.data();
}

} // namespace tarnwick
