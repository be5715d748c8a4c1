#pragma once

#include "signing/minisign_key.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

inline constexpr std::size_t kMinisignSignatureSize = 64;

enum class MinisignAlgorithm {
    Legacy,    // "Ed": the signature is over the file's bytes
    Prehashed, // "ED": over the BLAKE2b-512 of the file's bytes (minisign's default)
};

// A detached minisign signature (FILE.minisig).
struct MinisignSignature {
    MinisignAlgorithm Algorithm = MinisignAlgorithm::Prehashed;
    MinisignKeyId KeyId{};
    std::array<std::uint8_t, kMinisignSignatureSize> Signature{};
    std::string TrustedComment;
    // Over Signature followed by TrustedComment's bytes.
    std::array<std::uint8_t, kMinisignSignatureSize> GlobalSignature{};
};

// A signature file: "untrusted comment: ...", the base64 of the algorithm, the key id and the
// signature, "trusted comment: ...", and the base64 of the global signature. None when the
// text is anything else.
std::optional<MinisignSignature> ParseMinisignSignature(std::string_view text);

} // namespace tarnwick
