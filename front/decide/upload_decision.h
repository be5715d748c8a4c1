#pragma once

#include "signing/signature_check.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarnwick {

struct DeviceHead;
struct FirmwareFile;

enum class UploadVerdict {
    Go,     // post the upload
    Ask,    // a Yes/No question (caption "Warning", warning icon); No drops the upload
    Refuse, // a refusal (caption "Warning", error icon, OK); the upload is dropped
    Drop,   // dropped without a word: the fuse tester never programs
};

struct UploadDecision {
    UploadVerdict Verdict = UploadVerdict::Go;
    std::string Text; // the question or refusal, empty for Go and Drop
};

// What the checks before an upload look at: the bits of CheckFirmwareName for the
// file (8 bootloader image, 4 not this hardware key, 2 not this customer version,
// 1 older than the unit's firmware) and the unit's boot flag, lock and fuse state.
struct UploadCheckFacts {
    int NameBits = 0;
    std::uint8_t BootFlag = 0xFF;
    std::uint8_t Locked = 0;
    std::uint8_t FuseErrors = 0;
};

// The refusal of a file whose signature the site requires and that has none that is valid:
// the verdict's text with ", programming disabled !", then what it is about.
std::string SignatureRefusalText(const SignatureCheck& check);

// The next step of the checks before an upload. Call it with questionConfirmed false
// first; when it asks and the operator says Yes, call it again with true to learn
// what follows (a normal tool still refuses a unit that is not locked or has a fuse
// error, whatever the answer was).
// appMode is the process's AppMode (kAppModeNormal, kAppModeUpdater, kAppModeFuseTester).
UploadDecision DecideUploadFromFacts(int appMode, const UploadCheckFacts& facts,
                                     bool questionConfirmed);

// The checks for an identified unit and a firmware as it was read: first its signature when
// the site requires one (a refusal before any question, since no answer makes such a file
// fit to program), then the name check of its name against the unit's hardware key,
// customer version and firmware version mark (the mark it was read with), then the unit's
// boot flag, lock and fuse state. In an updater, the firmware is the one it carries.
UploadDecision DecideUpload(int appMode, const DeviceHead& head, const FirmwareFile& firmware,
                            bool questionConfirmed);

// The checks of the normal tool for an upload nobody watches (a station), the signature's
// first: Go or Refuse, never Ask. A question is answered No and refuses with its own text, except
// the one about a file older than the unit's firmware when anyVersion is set (a station told to
// program one file into every unit it fits, newer or not).
UploadDecision DecideUnattendedUpload(const DeviceHead& head, const FirmwareFile& firmware,
                                      bool anyVersion);

} // namespace tarnwick
