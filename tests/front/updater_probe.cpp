// A stand-in for the window at start-up, used as the host of updaters in tests: it decides
// its mode from its own executable as the window does and prints what it found. In
// updater mode it also reads its included firmware from the archive in memory and
// prints the image's SHA-256, so that a test can compare it with the firmware file.
#include "archive/self_archive.h"
#include "front/firmware/included_firmware.h"
#include "front/firmware/sha256.h"
#include "front/startup/app_mode.h"
#include "hexfile/hex_file.h"
#include "platform/app_paths.h"

#include <iostream>
#include <string>

int main() {
    using namespace tarnwick;
    const AppModeDecision decision = DetectMode(OwnExecutable());
    if (decision.Corrupted) {
        // The window shows this in a box and ends with exit code 0.
        std::cerr << kCorruptedText << "\n";
        return 0;
    }
    std::cout << "mode=" << decision.AppMode << " name=" << decision.IncludedFirmwareName
              << " build=" << decision.BuildMark
              << " settings=" << SettingsFileFor(decision.AppMode).filename().string() << "\n";
    if (decision.AppMode == kAppModeUpdater) {
        THexFile image(THexFile::DefaultAddressLimit);
        if (!LoadIncludedFirmware(image, SelfArchive(), decision.IncludedFirmwareName)) {
            std::cout << "firmware=" << image.Message() << "\n";
            return 1;
        }
        Sha256 digest;
        digest.Update(image.Bytes);
        std::cout << "firmware=" << digest.FinishHex() << "\n";
    }
    return 0;
}
