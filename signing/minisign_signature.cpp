/*
 * Parses the four lines of a detached minisign signature into one record, or yields nothing if a
 * line has the wrong form. It checks form only; no cryptography happens here.
 */
#include "signing/minisign_signature.h"

#include "signing/minisign_lines.h"

#include <algorithm>

namespace tarnwick {

namespace {

constexpr std::size_t kAlgorithmSize = 2;

// Only the case of the second letter tells the two kinds apart, so the comparison must stay
// case-sensitive.
std::optional<MinisignAlgorithm> AlgorithmOf(std::uint8_t first, std::uint8_t second) {
    if (first != 'E') {
        return std::nullopt;
    }
    if (second == 'd') {
        return MinisignAlgorithm::Legacy;
    }
    if (second == 'D') {
        return MinisignAlgorithm::Prehashed;
    }
    return std::nullopt;
}

} // namespace

std::optional<MinisignSignature> ParseMinisignSignature(std::string_view text) {
    const std::vector<std::string_view> lines = MinisignLines(text);
    // The untrusted comment must be there, but its text is dropped.
    if (lines.size() != 4 || !AfterPrefix(lines[0], kUntrustedCommentPrefix)) {
        return std::nullopt;
    }
    // 2 + 8 + 64 = 74 bytes, cut up below at fixed offsets.
    std::array<std::uint8_t, kAlgorithmSize + kMinisignKeyIdSize + kMinisignSignatureSize> bytes{};
    if (!DecodeBase64Line(lines[1], bytes)) {
        return std::nullopt;
    }
    const std::optional<MinisignAlgorithm> algorithm = AlgorithmOf(bytes[0], bytes[1]);
    const std::optional<std::string_view> comment = AfterPrefix(lines[2], kTrustedCommentPrefix);
    MinisignSignature signature;
    // Decodes straight into the result, which is discarded if this fails.
    if (!algorithm || !comment || !DecodeBase64Line(lines[3], signature.GlobalSignature)) {
        return std::nullopt;
    }
    signature.Algorithm = *algorithm;
    const auto id = bytes.begin() + kAlgorithmSize;
    std::copy(id, id + kMinisignKeyIdSize, signature.KeyId.begin());
    std::copy(id + kMinisignKeyIdSize, bytes.end(), signature.Signature.begin());
    signature.TrustedComment = std::string(*comment);
    return signature;
}

} // namespace tarnwick
