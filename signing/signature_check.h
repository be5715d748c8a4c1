#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// What the check of a firmware file's detached signature found.
enum class SignatureVerdict {
    Valid,              // signed by a trusted key, file and trusted comment as signed
    NoSignatureFile,    // no FILE.minisig beside the file (or it could not be read)
    UntrustedKey,       // signed, by a key the site does not trust
    Mismatch,           // the signature does not fit the bytes: damaged or changed
    CommentMismatch,    // the trusted comment is not the one that was signed
    MalformedSignature, // the signature file is not a minisign signature
    MalformedKey,       // a trusted key file is missing or not a minisign public key
};

// The operator's text of a verdict, such as "Firmware signature doesn't match the file
// (damaged or changed)".
std::string_view SignatureVerdictText(SignatureVerdict verdict);
// The verdict's short name in the per-unit records, such as "not trusted".
std::string_view SignatureVerdictName(SignatureVerdict verdict);

// The finding for one firmware as it was read, and whether the site requires a valid one:
// then anything but Valid refuses the upload.
struct SignatureCheck {
    SignatureVerdict Verdict = SignatureVerdict::NoSignatureFile;
    bool Required = false;
    // The signing key's id as minisign shows it; empty when no signature could be read.
    std::string KeyId;
    // The trusted key's name (its untrusted comment); empty unless the key is trusted.
    std::string KeyName;
    // The trusted comment; only when Valid, since otherwise nothing vouches for it.
    std::string TrustedComment;
    // The file the verdict is about: the signature file, or the key file that failed.
    std::string Subject;
};

// What a verdict is about, for the line under its text: "key " and the id of a key that is
// not trusted, else the file (Subject).
std::string SignatureSubjectText(const SignatureCheck& check);

} // namespace tarnwick
