#pragma once

#include "platform/ini_file.h"
#include "signing/minisign_key.h"
#include "signing/signature_check.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The site's trust in firmware signatures: section "SIGNATURES" of the settings file.
inline constexpr std::string_view kSignaturesSection = "SIGNATURES";
// Minisign public key files, comma-separated; relative ones are found beside the settings file.
inline constexpr std::string_view kTrustedKeysSetting = "TrustedKeys";
// 1: a firmware file without a valid signature of a trusted key is never programmed.
inline constexpr std::string_view kRequireSignatureSetting = "Require";

// What a command line says about signatures (--trusted-key, --require-signature): given keys
// take the place of the settings' keys, and a requirement given holds whatever the settings say.
struct SignatureOptions {
    std::vector<std::string> TrustedKeys;
    bool Require = false;
};

// The keys a site trusts and whether it requires signatures.
struct SignatureTrust {
    // Keys or a requirement were given: firmware files are checked and their records say so.
    // Without, nothing is looked at and nothing changes.
    bool Configured = false;
    bool Required = false;
    std::vector<MinisignPublicKey> Keys;
    // The first key file that could not be read or is not a public key, with why: every check
    // then fails with MalformedKey, so a typing error in the settings never passes unnoticed.
    std::optional<std::string> BadKey;
};

// The trust of settings (its key files relative to settingsFolder) and of options over them.
SignatureTrust SignatureTrustOf(const IniFile& settings,
                                const std::filesystem::path& settingsFolder,
                                const SignatureOptions& options);

// The trust of the settings file (SettingsFilePath()) and of options over it.
SignatureTrust ReadSignatureTrust(const SignatureOptions& options);

} // namespace tarnwick
