#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick {

// Owns one POSIX file descriptor and closes it when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();

    [[nodiscard]] int Get() const { return fd_; }
    [[nodiscard]] bool Valid() const { return fd_ >= 0; }
    int Release();
    // Closes now; false when close reports an error (a write may have been lost).
    bool Close();

private:
    int fd_ = -1;
};

// Reads up to out.size() bytes at offset, retrying short and interrupted reads;
// returns the number read (less only at the end of the file or on an error).
std::size_t ReadAt(int fd, std::uint64_t offset, std::span<std::uint8_t> out);
// Writes all of data at the current position; false when any of it was not written.
bool WriteAll(int fd, std::span<const std::uint8_t> data);

} // namespace tarnwick
