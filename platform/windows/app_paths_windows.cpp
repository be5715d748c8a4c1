/*
 * Finds the folders the program uses on Windows and the path of its own executable. Where a folder
 * has an environment variable, a non-empty value wins over the built-in or system choice. Values
 * travel as UTF-8 text and turn wide again when they become paths.
 */
#include "platform/app_paths.h"

#include "platform/windows/wide_text.h"

#include <windows.h>

#include <shlobj.h>

#include <vector>

namespace tarnwick {

namespace {

std::filesystem::path KnownFolder(const KNOWNFOLDERID& id) {
    // Starts as null because the free below runs on success and failure alike, and CoTaskMemFree
    // accepts null.
    PWSTR folder = nullptr;
    std::filesystem::path found;
    if (::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder) == S_OK) {
        found = std::filesystem::path(folder);
    }
    ::CoTaskMemFree(folder);
    return found;
}

} // namespace

std::string EnvironmentText(const char* name) {
    const std::wstring wideName = WideOfUtf8(name);
    // Without a buffer the call returns the size needed, counting the closing null; 0 covers a
    // variable that is not set.
    const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::vector<wchar_t> value(size);
    const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    // On success length leaves out the closing null, so it is below size. A value that grew
    // between the two calls reports a length of at least size, and the result is empty.
    return Utf8OfWide(std::wstring_view(value.data(), length < size ? length : 0));
}

std::filesystem::path StationFolder() {
    std::string value = EnvironmentText("TARNWICK_DRIVE_C");
    return value.empty() ? std::filesystem::path(L"C:\\")
                         : std::filesystem::path(WideOfUtf8(value));
}

std::filesystem::path ConfigFolder() {
    std::string value = EnvironmentText("TARNWICK_CONFIG_DIR");
    if (!value.empty()) {
        return WideOfUtf8(value);
    }
    return KnownFolder(FOLDERID_RoamingAppData) / L"Tarnwick";
}

std::filesystem::path StateFolder() {
    std::string value = EnvironmentText("TARNWICK_STATE_DIR");
    if (!value.empty()) {
        return WideOfUtf8(value);
    }
    return KnownFolder(FOLDERID_LocalAppData) / L"Tarnwick";
}

std::filesystem::path OlderSettingsFolder() {
    std::vector<wchar_t> folder(MAX_PATH);
    const UINT length = ::GetWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    // A length that reaches the buffer size is the room needed, not text that was written.
    if (length == 0 || length >= folder.size()) {
        return {};
    }
    return std::filesystem::path(std::wstring_view(folder.data(), length));
}

std::filesystem::path OwnExecutable() {
    std::vector<wchar_t> name(MAX_PATH);
    while (true) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) {
            return {};
        }
        // A cut-off name returns the full buffer size, so only a smaller length is a whole name;
        // otherwise the buffer doubles, 260 to 520 to 1040.
        if (length < name.size()) {
            std::error_code error;
            std::filesystem::path own(std::wstring_view(name.data(), length));
            std::filesystem::path resolved = std::filesystem::canonical(own, error);
            return error ? own : resolved;
        }
        name.resize(name.size() * 2);
    }
}

} // namespace tarnwick
