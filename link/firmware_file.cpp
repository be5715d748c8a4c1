#include "link/firmware_file.h"

#include "hexfile/hex.h"

namespace tarnwick {

// Lines before the first record are passed over. The test looks at the very first character, so an
// indented record does not count.
std::int32_t FirmwareFormat(std::string_view text, THexLineRules rules) {
    THexLineReader lines = THexLineReader::OfMemory(text, rules);
    std::string_view line;
    while (lines.NextLine(line)) {
        if (!line.empty() && line[0] == ':') {
            return 1;
        }
        if (!line.empty() && line[0] == 'S') {
            return 2;
        }
    }
    return 0;
}

bool LoadFirmwareImage(THexFile& image, const FirmwareFile& firmware) {
    switch (firmware.Status) {
    case FirmwareRead::CantOpen:
        image.SetMessage("LoadHex: Can't open file !");
        return false;
    case FirmwareRead::ReadFailed:
        return FinishLoad(image, ReadNoAccess, 0) == 0;
    case FirmwareRead::Missing:
        return FinishLoad(image, ReadNoImage, 0) == 0;
    case FirmwareRead::Read:
        break;
    }
    THexLineReader lines = THexLineReader::OfMemory(firmware.Text, firmware.Lines);
    return LoadHex(image, lines) == 0;
}

} // namespace tarnwick
