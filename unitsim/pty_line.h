#pragma once

#include <string>

namespace tarnwick::unitsim {

// An owned file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release();
    void Reset();

private:
    int fd_ = -1;
};

// The unit's end of a pseudo-terminal: the master side, non-blocking, raw (no echo, no
// line editing) until the tool sets its own line settings on the slave side.
struct PtyLine {
    UniqueFd master;
    std::string slavePath;
};

// Opens a fresh pseudo-terminal; on failure returns an empty line and sets `error`.
PtyLine OpenPtyLine(std::string& error);

} // namespace tarnwick::unitsim
