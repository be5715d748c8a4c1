/*
 * Works out how the row of service tools looks and what a byte load or store leaves in its data
 * field. The results are plain values for the window to apply; no control is touched here.
 */
#include "front/memory_tools.h"

#include "product/version_mark.h"

#include <array>
#include <cstdio>

namespace tarnwick {

namespace {

// Sizes are shown in units of 1024 bytes: 4096 with EeModeSpi gives "EE:4kB (SPI)". A mode outside
// the cases keeps "unkn.".
std::string EeInfoText(const EeInfo& ee) {
    const char* bus = "unkn.";
    switch (ee.EeMode) {
    case EeModeTwoWireLow:
    case EeModeTwoWireHigh:
        bus = "TWI";
        break;
    case EeModeSpi:
        bus = "SPI";
        break;
    case EeModeDirect:
        bus = "direct";
        break;
    default:
        break;
    }
    return "EE:" + std::to_string(ee.EeSize / 1024) + "kB (" + bus + ")";
}

} // namespace

MemoryToolsView ComputeMemoryToolsView(int appMode, bool testMode, const EeInfo& ee) {
    MemoryToolsView view;
    if (appMode != kAppModeNormal || !testMode) {
        // The untouched defaults are the hidden state: nothing offered, both labels grey.
        return view;
    }
    view.Offered = true;
    view.ByteToolsEnabled = (ee.EeCapability & EeCapabilityKnown) != 0;
    view.StldLabelColour = view.ByteToolsEnabled ? kLabelDark : kLabelGrey;
    view.TransferEnabled = (ee.EeCapability & EeCapabilityTransfer) != 0;
    view.EeLabelColour = view.TransferEnabled ? kLabelDark : kLabelGrey;
    view.LabelEEinfo = EeInfoText(ee);
    return view;
}

ByteToolResult LoadByteResult(int requestResult, std::uint8_t value) {
    switch (requestResult) {
    case 0: {
        // The text needs 5 of the 8 bytes with its terminator; 10 gives "0x0a".
        std::array<char, 8> text{};
        (void)std::snprintf(text.data(), text.size(), "0x%02x", value);
        return {std::string(text.data()), kGreen, true};
    }
    case 1:
        return {std::string(kLoadBusyText), kYellow, true};
    case 2:
        return {std::string(kLoadNotConnectedText), kRed, true};
    default:
        return {};
    }
}

ByteToolResult StoreByteResult(int requestResult) {
    // A pending job is red here, not yellow as for a load.
    return {std::nullopt, requestResult == 0 ? kGreen : kRed, true};
}

} // namespace tarnwick
