/*
 * Estimates job progress by giving the steps weights and keeping running sums. The job functions
 * list their weights, MakeWeights adds them up, and ProgressOf uses the sum before the running
 * step as its starting point. Weights and stepProgress must therefore count the same units.
 */
#include "link/job_progress.h"

#include <algorithm>

namespace tarnwick {

ProgressWeights MakeWeights(std::initializer_list<std::int32_t> weights, std::int32_t count) {
    ProgressWeights w;
    std::int32_t k = 0;
    std::int32_t sum = 0;
    for (const std::int32_t weight : weights) {
        if (k >= static_cast<std::int32_t>(w.StepWeight.size())) {
            break;
        }
        w.StepWeight.at(k) = weight;
        sum += weight;
        w.StepEnd.at(k) = sum;
        ++k;
    }
    // Weights past count stay in the arrays but not in the total: for an upload the total is
    // StepEnd[5], so its seventh step starts at 1000 per mille.
    w.StepCount = std::clamp<std::int32_t>(count, 0, k);
    w.TotalWeight = w.StepCount > 0 ? w.StepEnd.at(w.StepCount - 1) : -1;
    return w;
}

ProgressWeights UploadWeights(std::int32_t pageSize, std::int32_t pageCount, std::int32_t usedPages,
                              bool verifyByCrc, std::int32_t commandSet) {
    // With pageSize 128 and 4 of 10 pages used, this is 41 * 4 + 5 * 6 = 194.
    const std::int32_t upload =
        WrittenPageUnits(pageSize) * usedPages + ErasedPageUnits * (pageCount - usedPages);
    const std::int32_t verify =
        verifyByCrc ? CrcPageUnits * pageCount + pageSize / 4 : ReadPageUnits(pageSize) * pageCount;
    const std::int32_t lock = commandSet != 0 ? 10 : 1;
    // The finish step has a weight but stays outside the total.
    return MakeWeights({20, 10, 10, upload, verify, lock, 10}, 6);
}

ProgressWeights DownloadWeights(std::int32_t pageSize, std::int32_t pageCount) {
    return MakeWeights({20, 0, ReadPageUnits(pageSize) * pageCount, 10}, 4);
}

ProgressWeights EeDownloadWeights(std::int32_t rangeLength) {
    return MakeWeights({20, 0, rangeLength, 10}, 4);
}

ProgressWeights EeUploadWeights(std::int32_t rangeLength) {
    return MakeWeights({20, 20, rangeLength}, 3);
}

Progress ProgressOf(const ProgressWeights& weights, std::int32_t jobPhase,
                    std::int32_t stepProgress) {
    Progress p;
    if (weights.TotalWeight <= 0 || weights.StepCount == 0) {
        return p;
    }
    const std::int32_t last = static_cast<std::int32_t>(weights.StepWeight.size()) - 1;
    // Two phases share a step. With EeUploadWeights(100), phase 4 and 50 units give k = 2 and done
    // = 40 + 50 = 90 of 140, so Overall is 642 and Step is 500.
    const std::int32_t k = std::clamp(jobPhase / 2, 0, last);
    const std::int64_t done = (k == 0 ? 0 : weights.StepEnd.at(k - 1)) + std::int64_t{stepProgress};
    p.Overall = static_cast<std::int32_t>(done * 1000 / weights.TotalWeight);
    // The download lists hold a step of weight 0, which must not become a divisor.
    const std::int32_t weight = weights.StepWeight.at(k);
    p.Step =
        weight == 0 ? 0 : static_cast<std::int32_t>(std::int64_t{stepProgress} * 1000 / weight);
    return p;
}

} // namespace tarnwick
