// The port catalogue of Windows: the COM namespace. The present ports are those the serial
// drivers list under HARDWARE\DEVICEMAP\SERIALCOMM, as Device Manager shows them.
#include "platform/port_catalogue.h"

#include "platform/windows/wide_text.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kSerialComm = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The registry's present ports: value names are the drivers' device names, the data the
// COM names.
std::vector<PortEntry> RegisteredPorts() {
    std::vector<PortEntry> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialComm, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return ports;
    }
    for (DWORD index = 0;; ++index) {
        std::array<wchar_t, 256> name{};
        std::array<wchar_t, 64> data{};
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataBytes = static_cast<DWORD>(data.size() * sizeof(wchar_t)) - sizeof(wchar_t);
        DWORD type = 0;
        const LONG status = ::RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data.data()), &dataBytes);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS || type != REG_SZ) {
            continue;
        }
        const std::string comName = Utf8OfWide(data.data());
        const int number = PortNumberOfName(comName);
        if (number != 0 && comName.size() > 3) {
            ports.push_back({number, fs::path(std::wstring_view(name.data(), nameLength))});
        }
    }
    ::RegCloseKey(key);
    std::sort(ports.begin(), ports.end(),
              [](const PortEntry& a, const PortEntry& b) { return a.Number < b.Number; });
    return ports;
}

std::optional<PortEntry> RegisteredPort(int number) {
    for (PortEntry& entry : RegisteredPorts()) {
        if (entry.Number == number) {
            return entry;
        }
    }
    return std::nullopt;
}

// What the DOS namespace holds for COM n: ports whose driver lists none in SERIALCOMM
// (some virtual ports, and Wine's unregistered ones) open all the same.
fs::path DosDevice(int number) {
    const std::wstring name = L"COM" + std::to_wstring(number);
    std::array<wchar_t, 1024> target{};
    const DWORD length =
        ::QueryDosDeviceW(name.c_str(), target.data(), static_cast<DWORD>(target.size()));
    return length == 0 ? fs::path() : fs::path(std::wstring(target.data()));
}

} // namespace

ResolvedPort ResolvePortName(std::string_view name) {
    if (name.find('\\') != std::string_view::npos || name.find('/') != std::string_view::npos) {
        return {fs::path(WideOfUtf8(name)), 0};
    }
    const int number = PortNumberOfName(name);
    if (number == 0) {
        return {};
    }
    return {PortDevicePath(number), number};
}

fs::path PortDevicePath(int number) {
    return L"\\\\.\\COM" + std::to_wstring(number);
}

bool PortKnown(int number) {
    return PortPresent(number);
}

// A COM name that opens (or is held by another program) is there, listed or not.
bool PortOpens(int number) {
    const fs::path device = PortDevicePath(number);
    HANDLE handle = ::CreateFileW(device.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
        return true;
    }
    const DWORD code = ::GetLastError();
    return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND;
}

bool PortPresent(int number) {
    return RegisteredPort(number).has_value() || !DosDevice(number).empty() || PortOpens(number);
}

fs::path CurrentDevice(const ResolvedPort& port) {
    if (port.Number == 0) {
        return port.Path;
    }
    const std::optional<PortEntry> entry = RegisteredPort(port.Number);
    if (entry) {
        return entry->Device;
    }
    fs::path dos = DosDevice(port.Number);
    return !dos.empty() || !PortOpens(port.Number) ? dos : port.Path;
}

// Windows names a device, it keeps no node of it: the driver's device name stands for it. A
// port that went is told from one that stayed by its link, which sees the device vanish.
std::optional<DeviceNode> CurrentDeviceNode(const ResolvedPort& port) {
    const fs::path device = CurrentDevice(port);
    if (device.empty() || (port.Number != 0 && !PortPresent(port.Number))) {
        return std::nullopt;
    }
    return DeviceNode{std::hash<std::wstring>{}(device.native()), 0};
}

std::vector<PortEntry> ListPorts(PortScan /*scan*/) {
    return RegisteredPorts();
}

std::vector<CataloguedPort> CataloguedPorts() {
    std::vector<CataloguedPort> ports;
    for (const PortEntry& entry : RegisteredPorts()) {
        ports.push_back({entry.Number, entry.Device.string(), true});
    }
    return ports;
}

std::string PortCatalogueLocation() {
    return "HKEY_LOCAL_MACHINE\\" + Utf8OfWide(kSerialComm);
}

} // namespace tarnwick
