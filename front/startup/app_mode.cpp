#include "front/startup/app_mode.h"

#include "archive/self_archive.h"
#include "front/firmware/included_firmware.h"
#include "platform/app_paths.h"
#include "platform/ini_file.h"

namespace tarnwick {

namespace {

constexpr std::size_t kBuildMarkLength = 7;
// A firmware entry is accepted from this score on (six digits and "_", or six digits,
// a lower-case letter or at sign, and "_"); a build entry from kBuildScore on.
constexpr int kFirmwareScore = 14;
constexpr int kBuildScore = 7;

// Character n (from 1) of a name; beyond its end the zero bytes of the stored name.
char At(std::string_view name, std::size_t n) {
    return n - 1 < name.size() ? name[n - 1] : '\0';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsLower(char c) {
    return c >= 'a' && c <= 'z';
}

bool Contains(std::string_view name, std::string_view part) {
    return name.find(part) != std::string_view::npos;
}

int DigitsOneToSix(std::string_view name) {
    int digits = 0;
    for (std::size_t n = 1; n <= 6; ++n) {
        digits += IsDigit(At(name, n)) ? 1 : 0;
    }
    return digits;
}

int FirmwareNameScore(std::string_view name) {
    int score = 2 * DigitsOneToSix(name);
    std::size_t looked = 7;
    if (At(name, 7) == '@' || IsLower(At(name, 7))) {
        ++score;
        looked = 8;
    }
    if (At(name, looked) == '_') {
        score += 2;
    }
    return score;
}

int BuildNameScore(std::string_view name) {
    const char seventh = At(name, 7);
    return DigitsOneToSix(name) + (seventh == '@' ? 1 : 0) + (IsLower(seventh) ? 1 : 0);
}

// The directory the scan examines: the root, or its folder "KALDO" when that is the
// root's only entry.
const KALDO_FILE& ExaminedDirectory(const KALDO_FILE& root) {
    if (root.Children.size() == 1) {
        const KALDO_FILE& only = root.Children.front();
        if (only.IsDirectory() && only.NameText() == kKaldoFolder) {
            return only;
        }
    }
    return root;
}

} // namespace

AppModeDecision DecideAppMode(const CKaldo& archive) {
    const KALDO_FILE& directory = ExaminedDirectory(archive.Root());
    AppModeDecision decision;
    // The score of the last firmware entry, from which a later build entry goes on.
    int firmwareScore = 0;
    for (const KALDO_FILE& entry : directory.Children) {
        if (entry.IsDirectory()) {
            continue;
        }
        const std::string_view name = entry.NameText();
        if (Contains(name, ".mot") || Contains(name, ".hex")) {
            firmwareScore = FirmwareNameScore(name);
            decision.IncludedFirmwareName =
                firmwareScore >= kFirmwareScore ? std::string(name) : std::string();
        }
        if (Contains(name, kFuseTesterMarker)) {
            decision.AppMode = kAppModeFuseTester;
        }
        if (Contains(name, ".exe")) {
            const bool accepted = firmwareScore + BuildNameScore(name) >= kBuildScore;
            decision.BuildMark = accepted ? std::string(name.substr(0, kBuildMarkLength)) : "";
        }
    }
    if (!decision.IncludedFirmwareName.empty() && !decision.BuildMark.empty()) {
        decision.AppMode = kAppModeUpdater;
    }
    decision.Corrupted = !directory.Children.empty() && decision.AppMode == kAppModeNormal;
    return decision;
}

AppModeDecision DetectMode(const std::filesystem::path& executablePath, CKaldo& archive) {
    const int opened = archive.Open(executablePath, false);
    AppModeDecision decision = DecideAppMode(archive);
    // Names alone do not make an archive sound: a tree that could not be read to its
    // end, or an updater whose firmware does not unpack, would fail only later, in the
    // middle of programming a unit.
    if (opened == 3 || (decision.AppMode == kAppModeUpdater &&
                        !ExportIncludedFirmware(archive, decision.IncludedFirmwareName))) {
        decision.AppMode = kAppModeNormal;
        decision.Corrupted = true;
    }
    return decision;
}

AppModeDecision DetectMode(const std::filesystem::path& executablePath) {
    return DetectMode(executablePath, SelfArchive());
}

std::string BuildMarkOfExecutable(const std::filesystem::path& executablePath) {
    const std::string name = executablePath.filename().string();
    if (DigitsOneToSix(name) == 6 && At(name, 8) == '_') {
        return name.substr(0, kBuildMarkLength);
    }
    return {};
}

std::string ModeCaption(const AppModeDecision& decision) {
    switch (decision.AppMode) {
    case kAppModeUpdater:
        return "Tarnwick 2.1      /build:" + decision.BuildMark +
               "/      (included: " + decision.IncludedFirmwareName + ")";
    case kAppModeFuseTester:
        return "Tarnwick FUSE TESTER       /build:" + decision.BuildMark + "/";
    default:
        return {};
    }
}

std::filesystem::path SettingsFileFor(int appMode) {
    return appMode == kAppModeNormal ? SettingsFilePath() : IncludedSettingsFilePath();
}

} // namespace tarnwick
