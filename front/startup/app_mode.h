#pragma once

#include "archive/kaldo.h"
#include "product/version_mark.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick {

// What the start-up learns from the program's own executable: a plain tool, a
// self-contained updater for one included firmware, or a fuse tester.
struct AppModeDecision {
    int AppMode = kAppModeNormal;
    // The firmware entry an updater carries (at most 63 bytes); empty otherwise.
    std::string IncludedFirmwareName;
    // The build named by the archive's ".exe" entry (7 characters); empty when none.
    std::string BuildMark;
    // The executable carries an archive that yields no mode: the window shows
    // kCorruptedText (title "Error", error icon) and the process ends with exit code 0
    // before any window is shown.
    bool Corrupted = false;
};

inline constexpr std::string_view kCorruptedText = "Application is corrupted !!!";

// Names the archive scan looks for, anywhere in an entry's name (case-sensitive).
inline constexpr std::string_view kFuseTesterMarker = "test2.tst";
// The folder an archive may keep its entries in, when it is the root's only entry.
inline constexpr std::string_view kKaldoFolder = "KALDO";

// The decision on an archive that is already read: the root is examined (or the folder
// "KALDO" when it is the root's only entry); firmware entries (".mot", ".hex") and build
// entries (".exe") are scored from their names, "test2.tst" makes a fuse tester, and a
// complete firmware/build pair makes an updater. Entries but no mode: Corrupted.
AppModeDecision DecideAppMode(const CKaldo& archive);

// Step 4 of the start-up: opens archive on the executable with all its data and decides.
// A damaged archive (one that cannot be read completely, or an updater whose firmware
// entry does not unpack to its recorded size) is Corrupted whatever its names say; an
// executable without an archive, or with an empty one, is a plain tool.
AppModeDecision DetectMode(const std::filesystem::path& executablePath, CKaldo& archive);
// The same on SelfArchive.
AppModeDecision DetectMode(const std::filesystem::path& executablePath);

// The build mark in an executable's own file name (the part after the last "/"): its
// first seven characters when the first six are digits and the eighth is "_" (the
// seventh is not checked), else empty. 261215a_tarnwick gives 261215a.
std::string BuildMarkOfExecutable(const std::filesystem::path& executablePath);

// The window caption of modes 1 and 2 (before an optional " <non verify>"); empty in
// mode 0, whose caption the window builds from BuildMarkOfExecutable.
std::string ModeCaption(const AppModeDecision& decision);

// The settings file of the mode: "Tarnwick_v2.1.ini" for the plain tool,
// "Tarnwick_v2.1_included.ini" for an updater or fuse tester, in the config folder.
std::filesystem::path SettingsFileFor(int appMode);

} // namespace tarnwick
