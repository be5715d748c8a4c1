// The serial port list and the companion programs' messages.
#include "link/device_head_values.h"
#include "product/family_row.h"
#include "window/companion_bus.h"
#include "window/form1.h"

#include <QComboBox>

#include <array>
#include <cstdio>

namespace tarnwick::window {

namespace {

constexpr std::uint32_t RequestCalibration = 0x7FFFFFB0;
// The calibration byte and its check byte lie at these distances below the bootloader
// (offsets 29 and 27 of the firmware information block).
constexpr int CalibrationOffset = 19;
constexpr int CalibrationCheckOffset = 21;

constexpr const char* TextPortDismounted = "COM port dismounted";

// Companion window classes that hear about the port, in the order they are told.
constexpr std::array<const char*, 2> CompanionClasses = {"TFormHlav", "TMainForm"};

// The format must hold exactly one int conversion. The longest text used, "(COM255-n/a)", has 12
// characters and fits the buffer.
std::string PortText(const char* format, int number) {
    std::array<char, 32> text{};
    (void)std::snprintf(text.data(), text.size(), format, number);
    return text.data();
}

} // namespace

bool TForm1::ScanSerialPorts() {
    std::array<std::uint8_t, 256> fresh{};
    PortDevices_.fill({});
    for (const PortEntry& entry : ListPorts(PortListScan)) {
        if (entry.Number >= 0 && entry.Number <= 255) {
            const auto n = static_cast<std::size_t>(entry.Number);
            fresh.at(n) = 1;
            PortDevices_.at(n) = entry.Device.string();
        }
    }
    const bool changed = fresh != PortPresent;
    PortPresent = fresh;
    return changed;
}

void TForm1::RebuildPortList() {
    ComboBoxComPort->clear();
    int selected = -1;
    for (int n = 1; n <= 255; ++n) {
        const auto index = static_cast<std::size_t>(n);
        const bool present = PortPresent.at(index) != 0;
        const bool chosen = static_cast<std::uint32_t>(n) == ComPortNumber;
        if (!present && !chosen) {
            continue;
        }
        if (!present && Link->WorkerRunning()) {
            Connect(false);
            ShowStatus(TextPortDismounted, kRed, 80, 10);
        }
        ComboBoxComPort->addItem(
            QString::fromStdString(PortText(present ? "COM%i" : "(COM%i-n/a)", n)), n);
        if (present) {
            ComboBoxComPort->setItemData(ComboBoxComPort->count() - 1,
                                         QString::fromStdString(PortDevices_.at(index)),
                                         Qt::ToolTipRole);
        }
        if (chosen) {
            selected = ComboBoxComPort->count() - 1;
        }
    }
    ComboBoxComPort->hide();
    ComboBoxComPort->setCurrentIndex(selected >= 0 ? selected : 0);
    ComboBoxComPort->show();
}

void TForm1::PortDismounted() {
    // Connect toggles: only a link that runs is let go here.
    if (!Link->WorkerRunning()) {
        return;
    }
    Connect(false);
    if (Link->WorkerRunning()) {
        return; // the worker did not stop; Connect has shown why
    }
    ShowStatus(TextPortDismounted, kRed, 80, 10);
    (void)ScanSerialPorts();
    // The link found the device gone even where its name still leads to a device node (one
    // the system has not removed yet): the chosen port is listed as gone until a scan sees
    // it change.
    PortPresent.at(ComPortNumber) = 0;
    RebuildPortList();
}

void TForm1::ComChange() {
    const int index = ComboBoxComPort->currentIndex();
    if (index < 0) {
        return;
    }
    const QVariant value = ComboBoxComPort->itemData(index);
    if (value.isValid()) {
        ComPortNumber = value.toUInt();
    }
}

void TForm1::NotifyCompanions(std::uint32_t port, std::uint32_t code) {
    if (!Bus_) {
        return;
    }
    for (const char* windowClass : CompanionClasses) {
        Bus_->Post(windowClass, port, code);
    }
}

void TForm1::CompanionRequest(std::uint32_t wParam, std::uint32_t lParam) {
    if (lParam != RequestCalibration) {
        return;
    }
    // Set before Connect, since Calibrating() reports true as long as this is not zero.
    RemoteValue = wParam;
    Connect(false);
}

void TForm1::CalibrationStep() {
    const DeviceHead& head = Link->Head();
    if (KeepsCalibration(head.Family, HeadValuesOf(head).HwKey)) {
        const auto value = static_cast<std::uint8_t>(RemoteValue & 0xFFU);
        RemoteValue = 0;
        const std::array<std::uint8_t, 2> writes = {value, static_cast<std::uint8_t>(~value)};
        const std::array<int, 2> offsets = {CalibrationOffset, CalibrationCheckOffset};
        for (std::size_t i = 0; i < writes.size(); ++i) {
            PostedJob("calibrate", "");
            const std::array<std::uint8_t, 1> byte = {writes.at(i)};
            // Waits for its job on this thread; the result is not examined.
            const WaitResult result =
                Link->RequestWriteBlock(head.BootloaderStart - offsets.at(i), byte);
            if (result == WaitResult::Succeeded || result == WaitResult::JobFailed) {
                (void)Jobs_->JobEnded(Jobs_->TakeOutcome());
            } else if (result != WaitResult::NotConnected) {
                (void)Jobs_->JobAbandoned("not posted");
            }
        }
    }
    Connect(false);
}

} // namespace tarnwick::window
