#include "link/czutchan.h"

#include "link/bootloader_protocol.h"

#include <algorithm>
#include <array>
#include <functional>

namespace tarnwick {

namespace {

constexpr int ProbeBytes = 256;

} // namespace

// Measures the flash page size over the link: the unit's page buffer is loaded with the
// complement of the page at 0 and the page fetched again; the fetch restores exactly one
// page, so the first byte that stays complemented is the page size. Nothing is programmed.
int CZUTchan::ProbePageSize() {
    if (SetAddress(0, 0) != 0 || SendCmd(kCmdFetchPage) != 0 || SendCmdU8(kCmdReadBuffer, 0) != 0) {
        return 1;
    }
    if (RxLength() < ProbeBytes) {
        if (RxLength() <= 0) {
            return 1;
        }
        Head_.PageSize = RxLength();
        return 0;
    }
    std::array<std::uint8_t, ProbeBytes> reference{};
    std::copy_n(RxData().begin(), ProbeBytes, reference.begin());
    std::array<std::uint8_t, ProbeBytes> complement{};
    std::transform(reference.begin(), reference.end(), complement.begin(),
                   [](std::uint8_t b) { return static_cast<std::uint8_t>(~b); });
    if (SetAddress(0, 0) != 0 || SendCommand(kCmdLoadBuffer, ProbeBytes, complement) != 0 ||
        SetAddress(0, 0) != 0 || SendCmd(kCmdFetchPage) != 0 || SendCmdU8(kCmdReadBuffer, 0) != 0 ||
        RxLength() < ProbeBytes) {
        return 1;
    }
    const auto readBack = RxData().first(ProbeBytes);
    const auto [ref, back] = std::mismatch(reference.begin(), reference.end(), readBack.begin());
    if (ref == reference.end()) {
        Head_.PageSize = ProbeBytes;
        return 0;
    }
    const auto first = static_cast<std::int32_t>(ref - reference.begin());
    // Everything after the fetched page must still hold the loaded complement; a page size
    // of 0 would leave the unit without a usable geometry.
    if (first == 0 || !std::equal(ref, reference.end(), back, std::not_equal_to<>())) {
        return 1;
    }
    Head_.PageSize = first;
    return 0;
}

} // namespace tarnwick
