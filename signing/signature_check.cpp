/*
 * Maps the verdict of a signature check to its wording: a full sentence for the operator, a short
 * name for records, and the subject to show with it. Both switches return string literals, so the
 * views stay valid for the whole run.
 */
#include "signing/signature_check.h"

namespace tarnwick {

std::string_view SignatureVerdictText(SignatureVerdict verdict) {
    switch (verdict) {
    case SignatureVerdict::Valid:
        return "Firmware signed by a trusted key";
    case SignatureVerdict::NoSignatureFile:
        return "Firmware not signed (no signature file)";
    case SignatureVerdict::UntrustedKey:
        return "Firmware signed by a key that is not trusted";
    case SignatureVerdict::Mismatch:
        return "Firmware signature doesn't match the file (damaged or changed)";
    case SignatureVerdict::CommentMismatch:
        return "Firmware signature's trusted comment doesn't match (changed)";
    case SignatureVerdict::MalformedSignature:
        return "Firmware signature file is malformed";
    case SignatureVerdict::MalformedKey:
        return "Trusted key file is missing or malformed";
    }
    // Reached only by a value outside the enum. With no default case, compilers can warn when a
    // new verdict has no text here.
    return "Firmware signature not checked";
}

std::string_view SignatureVerdictName(SignatureVerdict verdict) {
    switch (verdict) {
    case SignatureVerdict::Valid:
        return "signed";
    case SignatureVerdict::NoSignatureFile:
        return "no signature file";
    case SignatureVerdict::UntrustedKey:
        return "not trusted";
    case SignatureVerdict::Mismatch:
        return "does not match";
    case SignatureVerdict::CommentMismatch:
        return "trusted comment changed";
    case SignatureVerdict::MalformedSignature:
        return "malformed signature";
    case SignatureVerdict::MalformedKey:
        return "malformed key";
    }
    return "not checked";
}

// For an untrusted key the id is what the operator needs to identify the signer; the other
// verdicts show Subject, which may be empty if the caller has not set it.
std::string SignatureSubjectText(const SignatureCheck& check) {
    if (check.Verdict == SignatureVerdict::UntrustedKey) {
        return "key " + check.KeyId;
    }
    return check.Subject;
}

} // namespace tarnwick
