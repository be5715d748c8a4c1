#pragma once

#include "front/firmware/signature_trust.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// The updater builder ("Create special updater"): a copy of the program's executable
// with an archive appended that holds one firmware file and the build entry. The
// window shows the results in its message boxes, status line and LabelCreateList; the
// terminal prints them.

// The version-mark test of a firmware name: characters 1 to 6 are digits, character 7
// has a code from 64 (the at sign) to 122 ("z"), character 8 is "_".
bool HasUpdaterVersionMark(std::string_view firmwareName);

// The keys of UpdaterKeyList whose hardware accepts the firmware file's name (customer
// 255, so only names without a customer suffix), each as "0x%04x(%s) " with the
// hardware name, in list order; empty when no key accepts it.
std::string AcceptedKeyList(const std::filesystem::path& firmwarePath);

// Where the updater of a firmware file goes: everything from the first "_HW1.mot" is
// replaced by "_Al_box_uploader.exe", else from the first "_HW2.mot" by
// "_plastic_box_uploader.exe", else from the first ".hex" or, failing that, ".mot" (or
// at the end) by "_uploader.exe". Case-sensitive, over the whole path.
std::string UpdaterOutputPath(std::string_view firmwarePath);

struct UpdaterRequest {
    // The executable to copy: the running window, or the window beside the terminal.
    std::filesystem::path Executable;
    // Its build mark (BuildMarkOfExecutable); an empty one cannot build updaters.
    std::string BuildMark;
    // The firmware to include; unused for a fuse tester.
    std::filesystem::path Firmware;
    // Where to write; none: UpdaterOutputPath of the firmware (required for a fuse tester).
    std::optional<std::filesystem::path> Output;
    // Write a fuse tester instead: the marker entry "test2.tst" and the build entry.
    bool FuseTester = false;
    // The site's trust in signatures: when it requires them, an updater is built only from
    // a firmware whose bytes, as read for the archive, carry a valid signature.
    SignatureTrust Trust;
};

// Priority of the builder's status line.
inline constexpr int kUpdaterStatusPriority = 80;

struct UpdaterResult {
    // A check stopped the build: the text of the error box (title "Error", error icon,
    // OK). Nothing else below is set then.
    std::string ErrorText;
    // Otherwise the status line, shown with hold 0 and priority 80: green "UPLOADER
    // succesfully created" when Created, else red "UPLOADER wasn't succesfully created
    // !!!" (for a fuse tester "FUSE TESTER ..." in the same words).
    std::string StatusText;
    bool Created = false;
    // Why the read-back refused the file, for a terminal; empty when it was created.
    std::string Detail;
    // On success: the accepted key list, for LabelCreateList (empty for a fuse tester).
    std::string AcceptedList;
    std::filesystem::path OutputPath;
};

// Builds the updater (or fuse tester) of the request. The new file is written beside
// the output under a temporary name, read back, and only then put in place of the
// output with the executable bits; every failure leaves the output as it was.
UpdaterResult CreateUpdater(const UpdaterRequest& request);

} // namespace tarnwick
