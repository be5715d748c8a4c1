#include "front/firmware/signature_trust.h"

#include "platform/app_paths.h"
#include "platform/file_read.h"

namespace tarnwick {

namespace {

// A public key file is two short lines; anything much longer is not one.
constexpr std::size_t kKeyFileLimit = 4096;

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> KeyFilesOf(std::string_view list) {
    std::vector<std::string> files;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (const std::string_view file = Trimmed(list.substr(0, comma)); !file.empty()) {
            files.emplace_back(file);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    return files;
}

// The key of file, or why there is none.
std::optional<MinisignPublicKey> ReadKey(const std::filesystem::path& file, std::string& why) {
    const FileContents contents = ReadFileContents(file, kKeyFileLimit + 1);
    if (contents.Status != FileReadStatus::Read) {
        why = file.string() + " (" + contents.Problem + ")";
        return std::nullopt;
    }
    std::optional<MinisignPublicKey> key;
    if (contents.Bytes.size() <= kKeyFileLimit) {
        key = ParseMinisignPublicKey(contents.Bytes);
    }
    if (!key) {
        why = file.string() + " (not a minisign public key)";
    }
    return key;
}

} // namespace

SignatureTrust SignatureTrustOf(const IniFile& settings,
                                const std::filesystem::path& settingsFolder,
                                const SignatureOptions& options) {
    SignatureTrust trust;
    std::vector<std::string> files = options.TrustedKeys;
    std::filesystem::path base;
    if (files.empty()) {
        files = KeyFilesOf(settings.ReadString(kSignaturesSection, kTrustedKeysSetting, ""));
        base = settingsFolder;
    }
    trust.Required = options.Require ||
                     settings.ReadInteger(kSignaturesSection, kRequireSignatureSetting, 0) == 1;
    trust.Configured = trust.Required || !files.empty();
    for (const std::string& name : files) {
        std::string why;
        if (std::optional<MinisignPublicKey> key = ReadKey(base / name, why)) {
            trust.Keys.push_back(std::move(*key));
        } else if (!trust.BadKey) {
            trust.BadKey = why;
        }
    }
    return trust;
}

SignatureTrust ReadSignatureTrust(const SignatureOptions& options) {
    IniFile settings;
    const std::filesystem::path file = SettingsFilePath();
    settings.Load(file);
    return SignatureTrustOf(settings, file.parent_path(), options);
}

} // namespace tarnwick
