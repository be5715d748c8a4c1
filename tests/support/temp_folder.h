#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::test {

// A new folder of a random name under the system's temporary folder, made by this call alone
// (create_directory fails on a name that exists), as mkdtemp would, on any system.
inline std::filesystem::path MakeTempFolder(const std::string& prefix) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path name = std::filesystem::temp_directory_path() /
                                           (prefix + std::to_string(random() % 1'000'000'000));
        std::error_code error;
        if (std::filesystem::create_directory(name, error)) {
            std::filesystem::permissions(name, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, error);
            return name;
        }
    }
    throw std::runtime_error("no temporary folder could be made");
}

// A private folder under the system's temporary folder, removed with its contents.
class TTempFolder {
public:
    TTempFolder() : path_(MakeTempFolder("tarnwick-")) {}
    ~TTempFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The names in folder, sorted.
inline std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace tarnwick::test
