#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace tarnwick {

// Closes a descriptor; false when the system reports an error (a write may have been lost).
bool CloseFd(int fd);

// Owns one file descriptor and closes it on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    ~UniqueFd() { Reset(); }

    [[nodiscard]] int Get() const { return fd_; }
    [[nodiscard]] bool Valid() const { return fd_ >= 0; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            (void)CloseFd(fd_);
        }
        fd_ = fd;
    }
    // Gives the descriptor up without closing it.
    int Release() { return std::exchange(fd_, -1); }
    // Closes now; false when close reports an error (a write may have been lost).
    bool Close() {
        if (fd_ < 0) {
            return true;
        }
        return CloseFd(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

// Reads up to out.size() bytes at offset, retrying short and interrupted reads;
// returns the number read (less only at the end of the file or on an error).
std::size_t ReadAt(int fd, std::uint64_t offset, std::span<std::uint8_t> out);
// Writes all of data at the current position; false when any of it was not written.
bool WriteAll(int fd, std::span<const std::uint8_t> data);

} // namespace tarnwick
