#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

inline constexpr std::size_t kMinisignKeyIdSize = 8;
inline constexpr std::size_t kMinisignPublicKeySize = 32;

using MinisignKeyId = std::array<std::uint8_t, kMinisignKeyIdSize>;

// A minisign public key: its id, the Ed25519 key, and the untrusted comment of its file,
// which is the name a site knows the key by.
struct MinisignPublicKey {
    MinisignKeyId Id{};
    std::array<std::uint8_t, kMinisignPublicKeySize> Key{};
    std::string Name;
};

// A public key file: "untrusted comment: NAME", then the base64 of "Ed", the key id and the
// key. None when the text is anything else.
std::optional<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text);

// The id as minisign shows it: the eight bytes as one little-endian number in hex digits,
// upper case, without leading zeros (as in its public key's comment).
std::string MinisignKeyIdText(const MinisignKeyId& id);

} // namespace tarnwick
