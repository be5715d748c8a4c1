// The HEX and S-record reader on any text: read from a file, and from memory by the rules
// of a file and of a copy out of the archive. Whatever it accepts, written back as Intel
// HEX and read again, must give the same image.
#include "fuzz/memory_file.h"
#include "fuzz/written_hex.h"
#include "hexfile/hex.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace tarnwick;

// Above 64 KB, so that addresses need the extended records, and small enough for the
// sanitizer's allocator to fill a fresh image at every run without new pages.
constexpr std::uint32_t kImageSize = 0x18000;

void ExpectSameAfterRewrite(const THexFile& image) {
    const std::string text = tarnwick::fuzz::WrittenHex(image);
    THexFile back(kImageSize);
    THexLineReader lines = THexLineReader::OfMemory(text, THexLineRules::TextFile);
    if (text.empty() || LoadHex(back, lines) != 0 || back.Bytes != image.Bytes) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte chooses the way in and the address limit of the Intel HEX reader.
    const std::uint8_t way = data[0] % 3;
    const bool noLimit = (data[0] & 0x80) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    THexFile image(kImageSize);
    image.AddressLimit = noLimit ? 0xFFFFFFFF : THexFile::DefaultAddressLimit;
    int result = 1;
    if (way == 0) {
        const tarnwick::fuzz::TMemoryFile file(data + 1, size - 1);
        if (!file.Complete()) {
            return 0;
        }
        result = LoadHex(image, file.Path());
    } else {
        THexLineReader lines = THexLineReader::OfMemory(
            text, way == 1 ? THexLineRules::TextFile : THexLineRules::ArchiveCopy);
        result = LoadHex(image, lines);
    }
    if (result == 0) {
        ExpectSameAfterRewrite(image);
    }
    return 0;
}
