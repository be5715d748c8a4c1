#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

namespace tarnwick {

// Progress weights of a long job, in units that estimate time on the line.
struct ProgressWeights {
    std::int32_t StepCount = 0;
    std::array<std::int32_t, 10> StepWeight{};
    std::array<std::int32_t, 10> StepEnd{};
    std::int32_t TotalWeight = -1;
};

// StepEnd[k] is the sum of the weights 0 to k; TotalWeight counts the first count steps only.
ProgressWeights MakeWeights(std::initializer_list<std::int32_t> weights, std::int32_t count);

// pageSize P, pageCount N, usedPages U of the image; verifyByCrc when the bootloader has page
// checksums; commandSet decides the weight of the lock step.
ProgressWeights UploadWeights(std::int32_t pageSize, std::int32_t pageCount, std::int32_t usedPages,
                              bool verifyByCrc, std::int32_t commandSet);
ProgressWeights DownloadWeights(std::int32_t pageSize, std::int32_t pageCount);
ProgressWeights EeDownloadWeights(std::int32_t rangeLength);
ProgressWeights EeUploadWeights(std::int32_t rangeLength);

// Progress units of the page steps.
constexpr std::int32_t WrittenPageUnits(std::int32_t pageSize) {
    return pageSize / 4 + 9;
}
constexpr std::int32_t ErasedPageUnits = 5;
constexpr std::int32_t ReadPageUnits(std::int32_t pageSize) {
    return pageSize / 4 + 3;
}
constexpr std::int32_t CrcPageUnits = 3;

struct Progress {
    std::int32_t Overall = 0; // per mille of the whole job
    std::int32_t Step = 0;    // per mille of the running step
};

// Progress of a job in phase jobPhase with stepProgress units done in its current step.
Progress ProgressOf(const ProgressWeights& weights, std::int32_t jobPhase,
                    std::int32_t stepProgress);

} // namespace tarnwick
