/*
 * Creates a uniquely named directory on construction and deletes the whole tree on destruction;
 * copying is disabled, so two objects don't delete the same folder.
 */
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

// A private folder under the temporary directory, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "front-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer; on
        // failure Path_ stays empty and the destructor removes nothing.
        if (::mkdtemp(pattern.data()) != nullptr) {
            Path_ = pattern;
        }
    }
    ~TempFolder() {
        std::error_code ec;
        if (!Path_.empty()) {
            std::filesystem::remove_all(Path_, ec);
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return Path_; }

private:
    std::filesystem::path Path_;
};
