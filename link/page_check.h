#pragma once

#include "product/processor.h"

#include <cstdint>
#include <span>

namespace tarnwick {

// The three checksums a bootloader reports for a page (command 0x1B): FrameCrc over the
// whole page, over its bytes at even offsets and over those at odd offsets. On dsPIC units
// the top byte of each instruction word (offsets 3 mod 4) counts as 0.
struct PageCrcs {
    std::uint16_t All;
    std::uint16_t Even;
    std::uint16_t Odd;
};

PageCrcs ExpectedPageCrcs(std::span<const std::uint8_t> page, ProcessorFamily family);

} // namespace tarnwick
