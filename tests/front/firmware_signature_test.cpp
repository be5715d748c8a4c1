#include "front/decide/upload_decision.h"
#include "front/firmware/firmware_read.h"
#include "front/firmware/firmware_signature.h"
#include "front/session/unit_record.h"
#include "link/device_head.h"
#include "signing/minisign_key.h"
#include "signing/minisign_signature.h"
#include "signing/signature_verify.h"

#include "fuzz/minisign_samples.h"
#include "tests/support/minisign_keys.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarnwick::MinisignPublicKey;
using tarnwick::SignatureVerdict;
using tarnwick::test::MakeMinisignKey;
using tarnwick::test::ReadFile;
using tarnwick::test::SignWithMinisign;
using tarnwick::test::WriteFile;

const std::string kFirmware = ":0400000001020304F2\n:00000001FF\n";

// Two release keys of minisign's own making and a firmware file signed in both forms.
class SignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        keyA_ = MakeMinisignKey(folder_.Path(), "a");
        keyB_ = MakeMinisignKey(folder_.Path(), "b");
        WriteFile(file_, kFirmware);
        SignWithMinisign(keyA_, file_, "release 261201A by A");
        SignWithMinisign(keyA_, file_, "legacy by A", true, folder_ / "legacy.minisig");
        SignWithMinisign(keyB_, file_, "release by B", false, folder_ / "b.minisig");
    }

    MinisignPublicKey Key(const tarnwick::test::TMinisignKey& key) const {
        const auto parsed = tarnwick::ParseMinisignPublicKey(ReadFile(key.Public));
        EXPECT_TRUE(parsed) << key.Public;
        return parsed.value_or(MinisignPublicKey{});
    }
    std::string Signature(const std::string& name = "f.hex.minisig") const {
        return ReadFile(folder_ / name);
    }

    tarnwick::test::TTempFolder folder_;
    fs::path file_ = folder_ / "f.hex";
    tarnwick::test::TMinisignKey keyA_;
    tarnwick::test::TMinisignKey keyB_;
};

// Line n (from 0) of text replaced by line.
std::string WithLine(const std::string& text, int n, const std::string& line) {
    std::vector<std::string> lines;
    std::string rest = text;
    for (std::size_t end; (end = rest.find('\n')) != std::string::npos; rest.erase(0, end + 1)) {
        lines.push_back(rest.substr(0, end));
    }
    lines.at(static_cast<std::size_t>(n)) = line;
    std::string joined;
    for (const std::string& each : lines) {
        joined += each + "\n";
    }
    return joined;
}

std::string LineOf(const std::string& text, int n) {
    std::string rest = text;
    for (int i = 0; i < n; ++i) {
        rest.erase(0, rest.find('\n') + 1);
    }
    return rest.substr(0, rest.find('\n'));
}

TEST_F(SignatureTest, KeyIdAndNameAreMinisignsOwn) {
    const MinisignPublicKey key = Key(keyA_);
    EXPECT_EQ(tarnwick::MinisignKeyIdText(key.Id), tarnwick::test::MinisignKeyIdOf(keyA_));
    EXPECT_EQ(key.Name, "minisign public key " + tarnwick::test::MinisignKeyIdOf(keyA_));
    // As minisign printed them: little-endian, upper case, no leading zeros.
    EXPECT_EQ(tarnwick::MinisignKeyIdText({0x06, 0xC4, 0xE4, 0x45, 0x10, 0x0C, 0x73, 0x9C}),
              "9C730C1045E4C406");
    EXPECT_EQ(tarnwick::MinisignKeyIdText({0xD3, 0x87, 0x6A, 0x08, 0x43, 0xFA, 0x64, 0x0B}),
              "B64FA43086A87D3");
    EXPECT_EQ(tarnwick::MinisignKeyIdText({}), "0");
    const std::string crlf =
        "untrusted comment: line key\r\n" + LineOf(ReadFile(keyA_.Public), 1) + "\r\n";
    ASSERT_TRUE(tarnwick::ParseMinisignPublicKey(crlf));
    EXPECT_EQ(tarnwick::ParseMinisignPublicKey(crlf)->Name, "line key");
}

TEST_F(SignatureTest, MalformedKeysAreRefused) {
    const std::string text = ReadFile(keyA_.Public);
    const std::string base64 = LineOf(text, 1);
    std::string badCharacter = base64;
    badCharacter[10] = '*';
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"bad base64", WithLine(text, 1, badCharacter)},
        {"base64 cut short", WithLine(text, 1, base64.substr(0, base64.size() - 4))},
        {"base64 with more after it", WithLine(text, 1, base64 + "AAAA")},
        {"a blank after the base64", WithLine(text, 1, base64 + " ")},
        {"no untrusted comment", WithLine(text, 0, "minisign public key")},
        {"a signature instead", Signature()},
        {"one line only", LineOf(text, 1) + "\n"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(tarnwick::ParseMinisignPublicKey(c.text)) << c.what;
    }
}

TEST_F(SignatureTest, VerdictsOfTheVerifier) {
    const MinisignPublicKey a = Key(keyA_);
    const MinisignPublicKey b = Key(keyB_);
    const std::string idA = tarnwick::test::MinisignKeyIdOf(keyA_);
    const std::string idB = tarnwick::test::MinisignKeyIdOf(keyB_);
    std::string changed = kFirmware;
    changed[3] = '1';
    const std::string signature = Signature();
    std::string badBase64 = LineOf(signature, 1);
    badBase64[20] = '!';
    const struct {
        const char* what;
        std::string file;
        std::string signature;
        std::vector<MinisignPublicKey> trusted;
        SignatureVerdict verdict;
        std::string keyId;
        std::string comment;
    } cases[] = {
        {"pre-hashed",
         kFirmware,
         signature,
         {a},
         SignatureVerdict::Valid,
         idA,
         "release 261201A by A"},
        {"legacy",
         kFirmware,
         Signature("legacy.minisig"),
         {a},
         SignatureVerdict::Valid,
         idA,
         "legacy by A"},
        {"the second trusted key",
         kFirmware,
         signature,
         {b, a},
         SignatureVerdict::Valid,
         idA,
         "release 261201A by A"},
        {"pre-hashed, a byte changed",
         changed,
         signature,
         {a},
         SignatureVerdict::Mismatch,
         idA,
         ""},
        {"legacy, a byte changed",
         changed,
         Signature("legacy.minisig"),
         {a},
         SignatureVerdict::Mismatch,
         idA,
         ""},
        {"a byte added", kFirmware + "\n", signature, {a}, SignatureVerdict::Mismatch, idA, ""},
        {"another key",
         kFirmware,
         Signature("b.minisig"),
         {a},
         SignatureVerdict::UntrustedKey,
         idB,
         ""},
        {"no key trusted", kFirmware, signature, {}, SignatureVerdict::UntrustedKey, idA, ""},
        {"trusted comment changed",
         kFirmware,
         WithLine(signature, 2, "trusted comment: release 261299Z by A"),
         {a},
         SignatureVerdict::CommentMismatch,
         idA,
         ""},
        {"global signature of another comment",
         kFirmware,
         WithLine(signature, 3, LineOf(Signature("legacy.minisig"), 3)),
         {a},
         SignatureVerdict::CommentMismatch,
         idA,
         ""},
        {"truncated",
         kFirmware,
         signature.substr(0, signature.size() / 2),
         {a},
         SignatureVerdict::MalformedSignature,
         "",
         ""},
        {"bad base64",
         kFirmware,
         WithLine(signature, 1, badBase64),
         {a},
         SignatureVerdict::MalformedSignature,
         "",
         ""},
        {"no trusted comment line",
         kFirmware,
         WithLine(signature, 2, "comment: x"),
         {a},
         SignatureVerdict::MalformedSignature,
         "",
         ""},
        {"a public key instead",
         kFirmware,
         ReadFile(keyA_.Public),
         {a},
         SignatureVerdict::MalformedSignature,
         "",
         ""},
        {"empty", kFirmware, "", {a}, SignatureVerdict::MalformedSignature, "", ""},
    };
    for (const auto& c : cases) {
        const tarnwick::SignatureCheck check =
            tarnwick::VerifyMinisignSignature(c.file, c.signature, c.trusted);
        EXPECT_EQ(check.Verdict, c.verdict) << c.what;
        EXPECT_EQ(check.KeyId, c.keyId) << c.what;
        EXPECT_EQ(check.TrustedComment, c.comment) << c.what;
        EXPECT_EQ(check.KeyName, c.verdict == SignatureVerdict::Valid ? a.Name : "") << c.what;
    }
}

// The fuzzer's seeds go all the way through the verifier.
TEST(SignatureSamples, TheFuzzSeedsAreValidSignatures) {
    namespace fuzz = tarnwick::fuzz;
    const auto key = tarnwick::ParseMinisignPublicKey(fuzz::kSamplePublicKey);
    ASSERT_TRUE(key);
    for (const std::string_view signature :
         {fuzz::kSamplePrehashedSignature, fuzz::kSampleLegacySignature}) {
        EXPECT_EQ(
            tarnwick::VerifyMinisignSignature(fuzz::kSignedFile, signature, {&*key, 1}).Verdict,
            SignatureVerdict::Valid)
            << signature;
    }
}

TEST_F(SignatureTest, TrustFromTheSettingsAndTheCommandLine) {
    fs::create_directories(folder_ / "config" / "keys");
    fs::copy_file(keyB_.Public, folder_ / "config" / "keys" / "b.pub");
    tarnwick::IniFile settings;
    settings.Parse("[SIGNATURES]\nTrustedKeys= keys/b.pub , " + keyA_.Public.string() +
                   "\nRequire=1\n");
    const auto fromSettings = tarnwick::SignatureTrustOf(settings, folder_ / "config", {});
    EXPECT_TRUE(fromSettings.Configured);
    EXPECT_TRUE(fromSettings.Required);
    ASSERT_EQ(fromSettings.Keys.size(), 2U);
    EXPECT_EQ(fromSettings.Keys[0].Id, Key(keyB_).Id);
    EXPECT_FALSE(fromSettings.BadKey);

    // Keys given replace the settings' keys; the settings' requirement stays.
    const auto given =
        tarnwick::SignatureTrustOf(settings, folder_ / "config", {{keyA_.Public.string()}, false});
    ASSERT_EQ(given.Keys.size(), 1U);
    EXPECT_EQ(given.Keys[0].Id, Key(keyA_).Id);
    EXPECT_TRUE(given.Required);

    tarnwick::IniFile none;
    none.Parse("[BOOTLOADER]\nComPort=3\n");
    EXPECT_FALSE(tarnwick::SignatureTrustOf(none, folder_.Path(), {}).Configured);
    const auto required = tarnwick::SignatureTrustOf(none, folder_.Path(), {{}, true});
    EXPECT_TRUE(required.Configured && required.Required && required.Keys.empty());

    // A key file that is not there, or not a key, is named.
    tarnwick::IniFile wrong;
    wrong.Parse("[SIGNATURES]\nTrustedKeys=missing.pub," + file_.string() + "\n");
    const auto bad = tarnwick::SignatureTrustOf(wrong, folder_.Path(), {});
    EXPECT_FALSE(bad.Required);
    ASSERT_TRUE(bad.BadKey);
    EXPECT_NE(bad.BadKey->find((folder_ / "missing.pub").string()), std::string::npos)
        << *bad.BadKey;
}

// The check of a file as a front end reads it, the decision on it and its record.
TEST_F(SignatureTest, FirmwareReadChecksAndRecords) {
    tarnwick::SignatureTrust trust{true, true, {Key(keyA_)}, std::nullopt};
    tarnwick::FirmwareFile signedFile = tarnwick::ReadFirmwareFile(file_, 0);
    tarnwick::CheckFirmwareSignature(signedFile, trust);
    ASSERT_TRUE(signedFile.Signature);
    EXPECT_EQ(signedFile.Signature->Verdict, SignatureVerdict::Valid);

    const fs::path unsigned_ = folder_ / "u.hex";
    WriteFile(unsigned_, kFirmware);
    tarnwick::FirmwareFile unsignedFile = tarnwick::ReadFirmwareFile(unsigned_, 0);
    tarnwick::CheckFirmwareSignature(unsignedFile, trust);
    ASSERT_TRUE(unsignedFile.Signature);
    EXPECT_EQ(unsignedFile.Signature->Verdict, SignatureVerdict::NoSignatureFile);

    tarnwick::DeviceHead head;
    head.Locked = 1;
    const auto refused = tarnwick::DecideUpload(0, head, unsignedFile, false);
    EXPECT_EQ(refused.Verdict, tarnwick::UploadVerdict::Refuse);
    EXPECT_EQ(refused.Text, "Firmware not signed (no signature file), programming disabled !\n" +
                                unsigned_.string() + ".minisig");
    EXPECT_EQ(tarnwick::DecideUnattendedUpload(head, unsignedFile, true).Text, refused.Text);
    // Not required: the file is only recorded as unsigned.
    unsignedFile.Signature->Required = false;
    EXPECT_NE(tarnwick::DecideUpload(0, head, unsignedFile, false).Text, refused.Text);

    tarnwick::SignatureTrust badKey = trust;
    badKey.BadKey = "/keys/x.pub (not a minisign public key)";
    EXPECT_EQ(tarnwick::CheckSignature(kFirmware, file_, badKey).Verdict,
              SignatureVerdict::MalformedKey);

    tarnwick::UnitRecord record;
    record.Signature = signedFile.Signature;
    const json j = json::parse(tarnwick::UnitRecordLine(record));
    EXPECT_EQ(j.at("Signature"), json({{"Check", "signed"},
                                       {"Signed", true},
                                       {"Required", true},
                                       {"KeyId", tarnwick::test::MinisignKeyIdOf(keyA_)},
                                       {"KeyName", Key(keyA_).Name},
                                       {"TrustedComment", "release 261201A by A"}}));
    record.Signature = unsignedFile.Signature;
    EXPECT_EQ(json::parse(tarnwick::UnitRecordLine(record)).at("Signature").at("Check"),
              "no signature file");
    // Without signatures configured nothing is checked and the record has no such field.
    tarnwick::FirmwareFile plain = tarnwick::ReadFirmwareFile(file_, 0);
    tarnwick::CheckFirmwareSignature(plain, {});
    EXPECT_FALSE(plain.Signature);
}

} // namespace
