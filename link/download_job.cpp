#include "link/czutchan.h"

#include "hexfile/hex.h"
#include "link/job_progress.h"
#include "link/job_texts.h"

#include <algorithm>

namespace tarnwick {

namespace {

constexpr std::uint32_t Sh2FirstBlockEnd = 4096;
constexpr std::uint32_t Sh2StartVectorCopy = 4052;
constexpr std::uint32_t Sh2ClearedFrom = 4028;

} // namespace

bool CZUTchan::RunDownloadPhase(int phase) {
    switch (phase) {
    case 3:
        SetWeights(DownloadWeights(Head.PageSize, Image.PageCount));
        return AdvancePhase(4);
    case 5: {
        ShowPhase(PhaseDownloading);
        const int result = DownloadImage();
        return StopRequested == 0 && StepOutcome(result, ErrorDownloading);
    }
    case 7:
        ShowPhase(PhaseStoreHex);
        // An SH-2 bootloader keeps its own start vector at 0 and the firmware's in the
        // information form; the file gets the firmware's back.
        if (Head.Family == ProcessorFamily::Sh2 && Image.Length >= Sh2FirstBlockEnd) {
            std::copy_n(Image.Bytes.begin() + Sh2StartVectorCopy, 8, Image.Bytes.begin());
            std::fill(Image.Bytes.begin() + Sh2ClearedFrom, Image.Bytes.begin() + Sh2FirstBlockEnd,
                      0xFF);
        }
        if (StoreHex(Image, JobFileName) != 0) {
            EndJob(JobResultStepFailed, Image.Message(), ErrorStoreHex);
        } else {
            EndJob(JobResultSuccess, {}, {});
        }
        return false;
    default:
        EndJob(JobResultNone, {}, {});
        return false;
    }
}

int CZUTchan::DownloadImage() {
    const std::uint32_t s = Image.Length;
    const auto p = static_cast<std::uint32_t>(Head.PageSize);
    for (std::uint32_t a = 0; a < s; a += p) {
        if (StopRequested != 0) {
            return 0;
        }
        StepProgress = static_cast<int>(a / p) * ReadPageUnits(Head.PageSize);
        if (ReadBlock(a, Head.PageSize) != 0) {
            return 1;
        }
        const std::uint32_t n = std::min(p, s - a);
        if (RxLength < static_cast<int>(n)) {
            return 1;
        }
        std::copy_n(RxData.begin(), n, Image.Bytes.begin() + a);
    }
    StepProgress = ReadPageUnits(Head.PageSize) * Image.PageCount;
    return 0;
}

} // namespace tarnwick
