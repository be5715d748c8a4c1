#include "front/included_firmware.h"

#include "hexfile/hex.h"

#include <string>

namespace tarnwick {

std::optional<std::vector<std::uint8_t>> ExportIncludedFirmware(CKaldo& archive,
                                                                std::string_view name) {
    if (auto bytes = archive.ExportFile("\\", name)) {
        return bytes;
    }
    return archive.ExportFile("\\KALDO", name);
}

int LoadIncludedFirmware(THexFile& image, CKaldo& archive, std::string_view name) {
    const auto bytes = ExportIncludedFirmware(archive, name);
    if (!bytes) {
        return FinishLoad(image, ReadNoImage, 0);
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    THexLineReader lines = THexLineReader::OfMemory(text, THexLineRules::ArchiveCopy);
    return LoadHex(image, lines);
}

} // namespace tarnwick
