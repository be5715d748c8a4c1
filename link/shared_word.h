#pragma once

#include <atomic>

namespace tarnwick {

// A word that the front end's thread and the link's worker both use: every read and write
// is atomic. Unlike std::atomic it can be copied, so value structs that hold one (such
// as DeviceHead) stay copyable; a copy takes the current value.
template <typename T> class SharedWord {
public:
    SharedWord() = default;
    SharedWord(T value) : value_(value) {} // NOLINT(google-explicit-constructor): a word
    SharedWord(const SharedWord& other) : value_(other.value_.load()) {}
    SharedWord& operator=(const SharedWord& other) {
        value_.store(other.value_.load());
        return *this;
    }
    SharedWord& operator=(T value) {
        value_.store(value);
        return *this;
    }
    ~SharedWord() = default;

    operator T() const { return value_.load(); } // NOLINT(google-explicit-constructor)
    T Load() const { return value_.load(); }

private:
    std::atomic<T> value_{};
};

} // namespace tarnwick
