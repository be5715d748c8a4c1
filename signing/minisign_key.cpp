/*
 * Turns the text of a minisign public key file into a key record, and a key id into the hex text
 * shown to people. The parser splits the text into lines, decodes the base64 line into one fixed
 * buffer and cuts that into id and key.
 */
#include "signing/minisign_key.h"

#include "signing/minisign_lines.h"

#include <algorithm>

namespace tarnwick {

namespace {

constexpr std::string_view kKeyAlgorithm = "Ed";

} // namespace

std::optional<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text) {
    const std::vector<std::string_view> lines = MinisignLines(text);
    if (lines.size() != 2) {
        return std::nullopt;
    }
    const std::optional<std::string_view> name = AfterPrefix(lines[0], kUntrustedCommentPrefix);
    std::array<std::uint8_t, kKeyAlgorithm.size() + kMinisignKeyIdSize + kMinisignPublicKeySize>
        bytes{};
    // The buffer holds 2 + 8 + 32 = 42 bytes and the decoder accepts no other length, so the fixed
    // offsets below stay in range.
    if (!name || !DecodeBase64Line(lines[1], bytes) ||
        !std::equal(kKeyAlgorithm.begin(), kKeyAlgorithm.end(), bytes.begin())) {
        return std::nullopt;
    }
    MinisignPublicKey key;
    key.Name = std::string(*name);
    const auto id = bytes.begin() + kKeyAlgorithm.size();
    std::copy(id, id + kMinisignKeyIdSize, key.Id.begin());
    std::copy(id + kMinisignKeyIdSize, bytes.end(), key.Key.begin());
    return key;
}

std::string MinisignKeyIdText(const MinisignKeyId& id) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    // Starts at the last byte, the highest: 34 12 and six zeros give "0000000000001234", then
    // "1234".
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        text += digits[*byte >> 4];
        text += digits[*byte & 0x0F];
    }
    // minisign prints the number without leading zeros; one digit stays for an id of 0.
    text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
    return text;
}

} // namespace tarnwick
