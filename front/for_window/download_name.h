#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// The name rules of the window's firmware download.

// The path as the save dialog's answer is used: ".hex" is appended when the path holds
// no "." anywhere (folder names included, so "/data.v2/unit" stays as it is).
std::string WithHexExtension(std::string path);

// The same rule for any extension (with its dot), as the EEPROM dialogs use it for ".bin".
std::string WithExtensionIfNone(std::string path, std::string_view extension);

// The window's file dialogs give paths of at most this many bytes, an appended extension
// included; the tools refuse a longer one rather than cut it to another file's name.
inline constexpr std::size_t kDialogPathLimit = 259;

// A version text or hardware name made fit to stand inside one file name: path
// separators become "_", so a unit's texts can never lead the file into another folder.
std::string FileNamePart(std::string text);

// The file a download writes, from the path chosen in the save dialog, the version text
// of the firmware in the unit and the unit's hardware name. With D the chosen folder
// (with its final "/"), N the chosen file name and P = D + version + hardware name: a
// chosen file that begins with P was made by an earlier download of this unit and is
// written again as it is (D + N); any other becomes P + "_" + N. The version text and
// hardware name go through FileNamePart first.
std::string DownloadTargetPath(const std::string& chosen, const std::string& versionText,
                               const std::string& hardwareName);

} // namespace tarnwick
