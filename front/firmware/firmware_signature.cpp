/*
 * Checks the detached minisign signature that lies beside a firmware file and decides whether the
 * outcome bars programming. CheckFirmwareSignature stores the check in the FirmwareFile, and
 * SignatureRefuses later reads it.
 */
#include "front/firmware/firmware_signature.h"

#include "platform/file_read.h"
#include "signing/signature_verify.h"

namespace tarnwick {

namespace {

// minisign's signature files are four lines; a trusted comment may be long, but not this long.
constexpr std::size_t kSignatureFileLimit = std::size_t{64} * 1024;

} // namespace

// The ending is appended, not exchanged: "unit.hex" gives "unit.hex.minisig".
std::filesystem::path SignatureFileOf(const std::filesystem::path& file) {
    std::filesystem::path signature = file;
    signature += ".minisig";
    return signature;
}

SignatureCheck CheckSignature(std::string_view bytes, const std::filesystem::path& file,
                              const SignatureTrust& trust) {
    SignatureCheck check;
    check.Required = trust.Required;
    // A malformed key ends the check before any file is read, and Subject then names the key.
    if (trust.BadKey) {
        check.Verdict = SignatureVerdict::MalformedKey;
        check.Subject = *trust.BadKey;
        return check;
    }
    const std::filesystem::path signatureFile = SignatureFileOf(file);
    // One byte more than the limit is requested so that an oversized file shows: 65536 bytes are
    // verified, 65537 are malformed.
    const FileContents contents = ReadFileContents(signatureFile, kSignatureFileLimit + 1);
    if (contents.Status == FileReadStatus::Read && contents.Bytes.size() > kSignatureFileLimit) {
        check.Verdict = SignatureVerdict::MalformedSignature;
    } else if (contents.Status == FileReadStatus::Read) {
        check = VerifyMinisignSignature(bytes, contents.Bytes, trust.Keys);
        // The assignment above replaced the whole check, so Required has to be set again.
        check.Required = trust.Required;
    } else {
        check.Verdict = SignatureVerdict::NoSignatureFile;
    }
    check.Subject = signatureFile.string();
    return check;
}

void CheckFirmwareSignature(FirmwareFile& firmware, const SignatureTrust& trust) {
    if (!trust.Configured || firmware.Status != FirmwareRead::Read) {
        return;
    }
    firmware.Signature = CheckSignature(firmware.Text, firmware.Name, trust);
}

// A missing check, or a bad one the site does not require, refuses nothing.
bool SignatureRefuses(const std::optional<SignatureCheck>& check) {
    return check && check->Required && check->Verdict != SignatureVerdict::Valid;
}

} // namespace tarnwick
