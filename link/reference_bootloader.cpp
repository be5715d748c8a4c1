#include "link/reference_bootloader.h"

#include "hexfile/hex.h"
#include "hexfile/hex_file.h"
#include "hexfile/hex_lines.h"

#include <algorithm>

namespace tarnwick {

BootloaderCheck CheckBootloaderImage(std::span<const std::string> referenceImages,
                                     std::int32_t bootloaderStart, std::int32_t bootloaderPages,
                                     std::span<const std::uint8_t> bootImage) {
    if (bootloaderStart < 0 || bootloaderPages < 0) {
        return BootloaderCheck::NotChecked;
    }
    const auto start = static_cast<std::uint32_t>(bootloaderStart);
    const auto length = static_cast<std::uint32_t>(bootloaderPages) * 256U;
    bool anyRead = false;
    for (const std::string& text : referenceImages) {
        THexFile image(start + length);
        THexLineReader lines = THexLineReader::OfMemory(text, THexLineRules::TextFile);
        if (image.Length != start + length || ReadRecords(image, lines) != 0) {
            continue;
        }
        anyRead = true;
        if (bootImage.size() >= length && std::equal(bootImage.begin(), bootImage.begin() + length,
                                                     image.Bytes.begin() + start)) {
            return BootloaderCheck::Matches;
        }
    }
    return anyRead ? BootloaderCheck::Differs : BootloaderCheck::NotChecked;
}

} // namespace tarnwick
