/*
 * Decides whether a file's bytes carry a valid minisign signature from one of the trusted keys.
 * The signature text is parsed first, then keys are picked by id, and each candidate must pass two
 * Ed25519 checks: one over the file, one over the trusted comment. The key's name and the trusted
 * comment reach the result only after both pass.
 */
#include "signing/signature_verify.h"

#include "signing/minisign_signature.h"

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace tarnwick {

namespace {

void InitSodium() {
    // Thread-safe and idempotent; it fails only when the system has no source of randomness,
    // which verifying does not need, but the library must not be used uninitialised.
    static const bool ready = sodium_init() >= 0;
    // A static local is initialised once, so a failure is remembered and each later call would
    // abort too.
    if (!ready) {
        std::abort();
    }
}

const unsigned char* BytesOf(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// A legacy signature covers the raw bytes; a prehashed one covers their 64-byte BLAKE2b hash,
// computed without a key.
bool SignatureFits(const MinisignSignature& signature, std::string_view bytes,
                   const MinisignPublicKey& key) {
    if (signature.Algorithm == MinisignAlgorithm::Legacy) {
        return crypto_sign_verify_detached(signature.Signature.data(), BytesOf(bytes), bytes.size(),
                                           key.Key.data()) == 0;
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), BytesOf(bytes), bytes.size(), nullptr, 0);
    return crypto_sign_verify_detached(signature.Signature.data(), hash.data(), hash.size(),
                                       key.Key.data()) == 0;
}

// The signed message is the 64 signature bytes followed directly by the comment, so a comment of
// 10 bytes makes 74. This ties the comment to this one signature.
bool CommentFits(const MinisignSignature& signature, const MinisignPublicKey& key) {
    std::vector<unsigned char> signedPart(signature.Signature.begin(), signature.Signature.end());
    signedPart.insert(signedPart.end(), signature.TrustedComment.begin(),
                      signature.TrustedComment.end());
    return crypto_sign_verify_detached(signature.GlobalSignature.data(), signedPart.data(),
                                       signedPart.size(), key.Key.data()) == 0;
}

} // namespace

SignatureCheck VerifyMinisignSignature(std::string_view bytes, std::string_view signatureText,
                                       std::span<const MinisignPublicKey> trusted) {
    // The hash length and libsodium's buffer sizes must equal the array sizes used here, since the
    // verify calls take bare pointers.
    static_assert(crypto_generichash_BYTES_MAX == 64 &&
                  crypto_sign_BYTES == kMinisignSignatureSize &&
                  crypto_sign_PUBLICKEYBYTES == kMinisignPublicKeySize);
    InitSodium();
    SignatureCheck check;
    const std::optional<MinisignSignature> signature = ParseMinisignSignature(signatureText);
    if (!signature) {
        check.Verdict = SignatureVerdict::MalformedSignature;
        return check;
    }
    check.KeyId = MinisignKeyIdText(signature->KeyId);
    // Stands if no trusted key has the signature's id, including when the list is empty.
    check.Verdict = SignatureVerdict::UntrustedKey;
    // An id does not prove a key, and two keys may share one, so a failed check moves on to the
    // next. If none passes, the last key with that id sets the verdict.
    for (const MinisignPublicKey& key : trusted) {
        if (key.Id != signature->KeyId) {
            continue;
        }
        if (!SignatureFits(*signature, bytes, key)) {
            check.Verdict = SignatureVerdict::Mismatch;
            continue;
        }
        if (!CommentFits(*signature, key)) {
            check.Verdict = SignatureVerdict::CommentMismatch;
            continue;
        }
        check.Verdict = SignatureVerdict::Valid;
        check.KeyName = key.Name;
        check.TrustedComment = signature->TrustedComment;
        return check;
    }
    return check;
}

} // namespace tarnwick
