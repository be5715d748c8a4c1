#include "front/for_window/memory_tools.h"

#include "product/version_mark.h"

#include <string>

namespace tarnwick {

namespace {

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

} // namespace tarnwick
