#pragma once

#include "front/firmware/signature_trust.h"
#include "link/firmware_file.h"
#include "signing/signature_check.h"

#include <filesystem>
#include <string_view>

namespace tarnwick {

// The detached signature beside a firmware file: FILE.minisig.
std::filesystem::path SignatureFileOf(const std::filesystem::path& file);

// Checks bytes, the firmware as it was read from file, against file's signature and the
// site's trust (which must be Configured).
SignatureCheck CheckSignature(std::string_view bytes, const std::filesystem::path& file,
                              const SignatureTrust& trust);

// Gives a firmware read from a file its Signature when the site configured signatures, from
// the bytes that were read (the ones the upload programs); nothing otherwise.
void CheckFirmwareSignature(FirmwareFile& firmware, const SignatureTrust& trust);

// A firmware whose signature the site requires and that has no valid one: what refuses it.
bool SignatureRefuses(const std::optional<SignatureCheck>& check);

} // namespace tarnwick
