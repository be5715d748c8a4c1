#include "front/firmware/sha256.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string HashOf(std::string_view text) {
    tarnwick::Sha256 hash;
    hash.Update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return hash.FinishHex();
}

// The digest that the system's sha256sum gives for a file: the independent oracle.
std::string SystemSha256(const fs::path& file) {
    const std::string command = "sha256sum '" + file.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) {
        return {};
    }
    // The tool prints 64 hex digits and then the file name, so reading exactly 64 characters
    // leaves the name out.
    std::array<char, 65> digest{};
    if (std::fread(digest.data(), 1, 64, pipe.get()) != 64) {
        return {};
    }
    return std::string(digest.data(), 64);
}

TEST(Sha256, PublishedTestVectors) {
    EXPECT_EQ(HashOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(HashOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(HashOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(HashOf(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, FilesOfEveryPaddingCaseMatchSha256sum) {
    tarnwick::test::TTempFolder folder;
    // The fixed seed gives the same bytes on each run, so a failing size can be repeated.
    std::mt19937 random(20261215);
    // Sizes around the block and padding boundaries, and one larger than a read buffer.
    for (std::size_t size : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 65536, 200003}) {
        std::vector<char> bytes(size);
        for (auto& b : bytes) {
            b = static_cast<char>(random());
        }
        const fs::path file = folder.Path() / ("f" + std::to_string(size));
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<long>(size));
        const auto digest = tarnwick::Sha256OfFile(file);
        ASSERT_TRUE(std::holds_alternative<std::string>(digest)) << size;
        EXPECT_EQ(std::get<std::string>(digest), SystemSha256(file)) << size;
    }
}

TEST(Sha256, PiecesGiveTheSameDigestAsTheWhole) {
    std::string text(1000, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char>(i * 7);
    }
    tarnwick::Sha256 pieces;
    std::size_t at = 0;
    // The pieces add up to 1000 and cover filling a started block (1 + 63), a whole block, one
    // byte beyond it and an empty update.
    for (std::size_t piece : {1, 63, 64, 65, 0, 300, 507}) {
        pieces.Update({reinterpret_cast<const std::uint8_t*>(text.data()) + at, piece});
        at += piece;
    }
    ASSERT_EQ(at, text.size());
    EXPECT_EQ(pieces.FinishHex(), HashOf(text));
}

TEST(Sha256, MissingFileIsAnError) {
    tarnwick::test::TTempFolder folder;
    const auto digest = tarnwick::Sha256OfFile(folder.Path() / "missing.hex");
    ASSERT_TRUE(std::holds_alternative<tarnwick::Sha256Error>(digest));
    // This is the system's own text for ENOENT.
    EXPECT_EQ(std::get<tarnwick::Sha256Error>(digest).Text, "No such file or directory");
}

} // namespace
