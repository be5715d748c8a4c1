/*
 * Fetches an updater's firmware from its archive and loads it into a hex image.
 */
#include "front/firmware/included_firmware.h"

#include "front/firmware/firmware_read.h"

#include <string>

namespace tarnwick {

std::optional<std::vector<std::uint8_t>> ExportIncludedFirmware(CKaldo& archive,
                                                                std::string_view name) {
    // The root wins when both places hold the name; the folder is tried only after the root gives
    // nothing.
    if (auto bytes = archive.ExportFile("\\", name)) {
        return bytes;
    }
    return archive.ExportFile("\\KALDO", name);
}

bool LoadIncludedFirmware(THexFile& image, CKaldo& archive, std::string_view name) {
    return LoadFirmwareImage(image, IncludedFirmwareFile(archive, name));
}

} // namespace tarnwick
