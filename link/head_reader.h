#pragma once

#include "link/bootloader_commands.h"
#include "link/device_head_values.h"
#include "link/job_phases.h"
#include "link/link_settings.h"
#include "link/link_unit.h"

#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick {

// The head read: what unit answers, its head table, information block, fuses and
// bootloader, the page size where the tables do not give it, and the switch to the rate of
// SpeedCode. Fills the unit's head and sizes its image.
class HeadReader {
public:
    HeadReader(BootloaderCommands& commands, LinkUnit& unit, const LinkSettings& settings)
        : commands_(commands), unit_(unit), settings_(settings) {}

    // Failed: a command failed, the head table is empty or corrupted, or the page size could
    // not be measured.
    HeadRead Read();
    // Read when measured; Failed when a command failed or the measurement was inconsistent.
    HeadRead ProbePageSize();

private:
    // Each part of the head read gives Read, or Failed to fail the head read.
    HeadRead ReadHeadBlock(std::uint32_t address, std::span<std::uint8_t> out);
    HeadRead FailHeadTable(std::int32_t status);
    // The values of a head table whose test gave status, with the unit's command set; none
    // (the head table failed) unless the status is valid.
    std::optional<HeadValues> AcceptHeadTable(std::int32_t status);
    HeadRead IdentifyUnit();
    HeadRead SizeImage(std::int32_t length);
    HeadRead ReadFuses(std::size_t keep);
    HeadRead ReadFamilyFuses();
    HeadRead ChangeSpeedAfterHead();
    // The head of a unit whose protocol row has the head table in program memory, not in
    // the read-head answer (HeadTableInAnswer).
    HeadRead ReadHeadTableInMemory();
    HeadRead ReadWideInfo(std::int32_t address);
    HeadRead ReadWideHead();

    BootloaderCommands& commands_;
    LinkUnit& unit_;
    const LinkSettings& settings_;
};

} // namespace tarnwick
