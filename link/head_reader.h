#pragma once

#include "link/bootloader_commands.h"
#include "link/job_phases.h"
#include "link/link_settings.h"
#include "link/link_unit.h"

#include <cstdint>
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
    // 0 measured; 1 a command failed or the measurement was inconsistent.
    int ProbePageSize();

private:
    // A step that failed (1) fails the head read.
    static HeadRead Failed(int failed) { return failed != 0 ? HeadRead::Failed : HeadRead::Read; }

    int ReadHeadBlock(std::uint32_t address, std::span<std::uint8_t> out);
    int FailHeadTable(std::int32_t status);
    int IdentifyUnit();
    int SizeImage(std::int32_t length);
    int ReadFuses(std::size_t keep);
    int ReadFamilyFuses();
    HeadRead ChangeSpeedAfterHead();
    // The head of a unit whose protocol row has the head table in program memory, not in
    // the read-head answer (HeadTableInAnswer).
    HeadRead ReadHeadTableInMemory();
    int ReadWideInfo(std::int32_t address);
    HeadRead ReadWideHead();

    BootloaderCommands& commands_;
    LinkUnit& unit_;
    const LinkSettings& settings_;
};

} // namespace tarnwick
