#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwick {

// The phase texts a link's jobs showed, in order, for a follower that looks now and then: a
// short job can show a phase and leave it between two looks. The link's worker pushes them
// through Sink() (its PhaseTrace setting); the follower takes them.
class PhaseLog {
public:
    // More phases than any job shows between two looks; beyond it the newest are dropped.
    static constexpr std::size_t kLimit = 64;

    void Push(const char* text);
    // The texts pushed since the last call, oldest first.
    std::vector<std::string> Take();
    // Pushes into this log; the log must outlive the link that calls it.
    std::function<void(const char*)> Sink();

private:
    std::mutex lock_;
    std::vector<std::string> texts_;
};

} // namespace tarnwick
