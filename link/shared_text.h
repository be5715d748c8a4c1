#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace tarnwick {

// A text that both the front end's thread and the worker may write (the error texts of a
// job): whole reads and writes under a small lock, cut to the 255 bytes the link's
// texts hold, never inside a UTF-8 sequence.
class SharedText {
public:
    static constexpr std::size_t kMaxBytes = 255;

    void Set(std::string_view text);
    std::string Get() const;
    void Clear() { Set({}); }

private:
    mutable std::mutex lock_;
    std::string text_;
};

} // namespace tarnwick
