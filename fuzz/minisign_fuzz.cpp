// The minisign public key and signature parsers on any file, and the verifier behind them
// with the sample key over the sample file: a text the signature parser refuses is a
// malformed signature and nothing else; one it accepts is judged on its key and bytes. A
// key's id is printed in one to sixteen hex digits, and no name or comment holds a line end.
#include "fuzz/minisign_samples.h"
#include "signing/minisign_key.h"
#include "signing/minisign_signature.h"
#include "signing/signature_verify.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const MinisignPublicKey trusted = *ParseMinisignPublicKey(fuzz::kSamplePublicKey);

    if (const auto key = ParseMinisignPublicKey(text)) {
        const std::string id = MinisignKeyIdText(key->Id);
        if (id.empty() || id.size() > 16 ||
            id.find_first_not_of("0123456789ABCDEF") != std::string::npos ||
            key->Name.find('\n') != std::string::npos) {
            std::abort();
        }
    }
    const auto signature = ParseMinisignSignature(text);
    if (signature && signature->TrustedComment.find('\n') != std::string::npos) {
        std::abort();
    }
    const SignatureCheck check =
        VerifyMinisignSignature(fuzz::kSignedFile, text, std::span(&trusted, 1));
    const bool malformed = check.Verdict == SignatureVerdict::MalformedSignature;
    if (malformed == signature.has_value() ||
        (check.Verdict == SignatureVerdict::Valid && check.KeyName != trusted.Name)) {
        std::abort();
    }
    return 0;
}
