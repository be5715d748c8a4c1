#pragma once

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarnwick::test {

// A key pair the real minisign program made in a test's folder, without a password. Only the
// tests make private keys, and only into their temporary folders.
struct TMinisignKey {
    std::filesystem::path Public;
    std::filesystem::path Secret;
};

inline TMinisignKey MakeMinisignKey(const std::filesystem::path& folder, const std::string& name) {
    TMinisignKey key{folder / (name + ".pub"), folder / (name + ".key")};
    const TProgramRun run = RunProgram(
        {"minisign", "-G", "-f", "-W", "-p", key.Public.string(), "-s", key.Secret.string()});
    EXPECT_EQ(run.exitStatus, 0) << "minisign -G: " << run.err;
    return key;
}

// Signs file with key as minisign does (pre-hashed, or legacy), into FILE.minisig or
// signature.
inline void SignWithMinisign(const TMinisignKey& key, const std::filesystem::path& file,
                             const std::string& trustedComment, bool legacy = false,
                             const std::filesystem::path& signature = {}) {
    std::vector<std::string> command = {"minisign", "-S",          "-s", key.Secret.string(),
                                        "-m",       file.string(), "-t", trustedComment};
    if (legacy) {
        command.emplace_back("-l");
    }
    if (!signature.empty()) {
        command.insert(command.end(), {"-x", signature.string()});
    }
    const TProgramRun run = RunProgram(command);
    EXPECT_EQ(run.exitStatus, 0) << "minisign -S: " << run.err;
}

// The key id minisign writes into a public key's untrusted comment ("minisign public key
// 9C730C1045E4C406"): its last word.
inline std::string MinisignKeyIdOf(const TMinisignKey& key) {
    std::ifstream in(key.Public);
    std::string comment;
    std::getline(in, comment);
    return comment.substr(comment.rfind(' ') + 1);
}

} // namespace tarnwick::test
