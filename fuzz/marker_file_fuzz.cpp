// The station's test-mode marker file on any content: off, a station number from 1 to
// 249, or one of the two "on" results without a usable number.
#include "fuzz/memory_file.h"
#include "product/station_markers.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    const tarnwick::fuzz::TMemoryFile marker(data, size);
    if (!marker.Complete()) {
        return 0;
    }
    const std::uint8_t station = TestStationNumberOfFile(marker.Path());
    if (station > kTestModeStationOutOfRange) {
        std::abort();
    }
    return 0;
}
