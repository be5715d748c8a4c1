#include "link/head_table.h"

#include "link/bootloader_protocol.h"

namespace tarnwick {

namespace {

std::uint16_t Le16(std::uint8_t low, std::uint8_t high) {
    return static_cast<std::uint16_t>(low | (high << 8));
}

} // namespace

HeadValues AvrHeadValues(const AvrHeadBytes& table) {
    HeadValues v;
    v.BootloaderVersion = table[0];
    v.BootloaderPages = table[1];
    v.HwKey = Le16(table[2], table[3]);
    v.CustomerVersion = table[4];
    v.ProcessorCode = table[5];
    return v;
}

HeadValues WideHeadValues(const WideHeadBytes& table) {
    HeadValues v;
    v.FlashPages = Le16(table[0], table[1]);
    v.BootloaderVersion = table[2];
    v.BootloaderPages = table[3];
    v.HwKey = Le16(table[4], table[5]);
    // Byte 6 is skipped, as are bytes 12 and 13.
    v.CustomerVersion = table[7];
    v.ProcessorCode = table[8];
    v.ProcessorSubcode = table[9];
    v.DeviceId = Le16(table[10], table[11]);
    return v;
}

std::int32_t MemoryTopOfAnswer(std::span<const std::uint8_t> answer) {
    if (answer.empty()) {
        return 0;
    }
    if (answer.size() == 1) {
        // For example, 127 gives 127 * 512 + 256 = 65280.
        return answer[0] * 512 + 256;
    }
    return (answer[0] + answer[1] * 256) * 256;
}

ProcessorFamily FamilyOfAnswer(std::span<const std::uint8_t> answer) {
    if (answer.size() >= 9) {
        const std::uint8_t code = answer[8];
        for (const FamilyProtocol& family : kFamilyProtocols) {
            if (family.HeadTableInAnswer && code >= family.FirstProcessorCode &&
                code <= family.LastProcessorCode) {
                return family.Family;
            }
        }
    }
    return kFamilyOfOtherAnswers;
}

std::int32_t TestAvrHeadTable(const AvrHeadBytes& table) {
    bool empty = true;
    for (const std::uint8_t b : table) {
        empty = empty && b == 0xFF;
    }
    // This must come before the page test: an erased table has 255 bootloader pages and would
    // otherwise count as corrupted.
    if (empty) {
        return HwTableEmpty;
    }
    return AvrHeadValues(table).BootloaderPages > 32 ? HwTableCorrupted : HwTableValid;
}

std::int32_t TestWideHeadTable(const WideHeadBytes& table) {
    const HeadValues v = WideHeadValues(table);
    // With 4 bootloader pages the flash must have at least 8 pages.
    if (v.BootloaderPages > 32 || v.FlashPages < 2 * v.BootloaderPages) {
        return HwTableCorrupted;
    }
    return HwTableValid;
}

const char* HeadTableTraceText(std::int32_t hwTableStatus) {
    return hwTableStatus == HwTableEmpty ? "HW table is empty" : "HW table is corrupted";
}

std::int32_t CommandSetOf(std::uint8_t bootloaderVersion, ProcessorFamily family) {
    std::int32_t set = 0;
    if ((bootloaderVersion & 3) == 2) {
        set = 1;
    }
    // The revised set replaces a 1 chosen above, while high speed is added on top: version 26
    // gives 1, then 2 in a family with the revised set, then 6.
    if (ProtocolOf(family).HasRevisedCommandSet && bootloaderVersion > 18) {
        set = 2;
    }
    if ((bootloaderVersion & 8) != 0) {
        set += CommandSetHighSpeed;
    }
    return set;
}

} // namespace tarnwick
