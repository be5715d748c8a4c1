// The link's reading of a unit's answers, over the in-memory transport: the input is the
// unit's side of the conversation, one answer for each frame or byte the link sends.
#include "fuzz/unit_answers.h"

#include <ctime>

// The link pauses 30 ms between the tries of a failed command. In the harness that time
// passes at once, so that an input costs what reading it costs; the pauses themselves
// are not what is fuzzed here.
extern "C" int nanosleep(const timespec* /*duration*/, timespec* /*left*/) {
    return 0;
}

namespace {

// More answers than a head read and the reads after it take; beyond, the unit is silent.
constexpr int kMostAnswers = 96;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::fuzz;
    std::span<const std::uint8_t> rest(data, size);
    int given = 0;
    (void)RunLinkAgainst(
        [&](std::span<const std::uint8_t>) -> std::optional<std::vector<std::uint8_t>> {
            if (given == kMostAnswers) {
                return std::nullopt;
            }
            const auto answer = TakeAnswer(rest);
            if (!answer) {
                return std::nullopt;
            }
            ++given;
            return std::vector<std::uint8_t>(answer->begin(), answer->end());
        });
    return 0;
}
