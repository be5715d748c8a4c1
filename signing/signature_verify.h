#pragma once

#include "signing/minisign_key.h"
#include "signing/signature_check.h"

#include <span>
#include <string_view>

namespace tarnwick {

// Checks a file's bytes against the text of its detached minisign signature and the keys a
// site trusts: the signature's form, its key among the trusted ones, the signature over the
// bytes (pre-hashed or legacy) and the global signature over the trusted comment. The verdict
// with the key's id and, for a trusted key, its name and the trusted comment; Required and
// Subject are left for the caller.
SignatureCheck VerifyMinisignSignature(std::string_view bytes, std::string_view signatureText,
                                       std::span<const MinisignPublicKey> trusted);

} // namespace tarnwick
