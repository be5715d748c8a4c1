#include "link/czutchan.h"

#include "link/job_phases.h"
#include "link/job_progress.h"
#include "link/job_texts.h"
#include "link/page_check.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace tarnwick {

namespace {

// Reads of one page whose checksums differ from the unit's before the step fails.
constexpr int PageReadAttempts = 3;

std::string PageCheckText(std::uint32_t address) {
    std::array<char, 48> text{};
    (void)std::snprintf(text.data(), text.size(), "<PAGE crc error 0x%06x>", address);
    return text.data();
}

} // namespace

bool CZUTchan::RunDownloadPhase(int phase) {
    switch (static_cast<DownloadPhase>(phase)) {
    case DownloadPhase::WeighSteps:
        SetWeights(DownloadWeights(Head_.PageSize, Image_.PageCount));
        return AdvancePhase(Before(DownloadPhase::ReadImage));
    case DownloadPhase::ReadImage: {
        ShowPhase(PhaseDownloading);
        const int result = DownloadImage();
        return StopRequested == 0 && StepOutcome(result == 0, ErrorDownloading);
    }
    case DownloadPhase::HandBack:
        ShowPhase(PhaseStoreHex);
        // A bootloader that keeps its own start vector at 0 keeps the firmware's in the
        // information form; where that form lies in the image, the file gets it back.
        if (const FamilyProtocol& family = ProtocolOf(Head_.Family);
            family.DownloadClearedFrom != 0 &&
            Image_.Length >= family.FixedInfoAddress + family.InfoFormSize) {
            std::copy_n(Image_.Bytes.begin() + family.FixedInfoAddress, kStartVectorBytes,
                        Image_.Bytes.begin());
            std::fill(Image_.Bytes.begin() + family.DownloadClearedFrom,
                      Image_.Bytes.begin() + family.FixedInfoAddress + family.InfoFormSize, 0xFF);
        }
        // The image is handed back: the front end writes the file (SaveDownload).
        EndJob(JobEnd::Succeeded, {}, {});
        return false;
    default:
        EndJob(JobEnd::None, {}, {});
        return false;
    }
}

// Each page read is checked against the unit's own checksums of that page where the unit
// has the command (0x1B): a read that brought wrong bytes in a valid frame, or an answer
// that belonged to another read, is read again instead of being stored.
int CZUTchan::DownloadImage() {
    const std::uint32_t s = Image_.Length;
    const auto p = static_cast<std::uint32_t>(Head_.PageSize);
    const bool checked = Head_.CommandSet != 0;
    std::array<std::uint8_t, kMaxData> page{};
    for (std::uint32_t a = 0; a < s; a += p) {
        if (StopRequested != 0) {
            return 0;
        }
        StepProgress = static_cast<int>(a / p) * ReadPageUnits(Head_.PageSize);
        const std::uint32_t n = std::min(p, s - a);
        bool same = false;
        for (int attempt = 0; attempt < PageReadAttempts && !same; ++attempt) {
            if (attempt > 0) {
                PauseAfterFailure();
            }
            if (ReadBlock(a, Head_.PageSize) != 0) {
                return 1;
            }
            if (RxLength() < static_cast<int>(checked ? p : n)) {
                return 1;
            }
            std::copy_n(RxData().begin(), checked ? p : n, page.begin());
            if (!checked) {
                break;
            }
            if (ReadPageCrc(a) != 0 || RxLength() < 6) {
                return 1;
            }
            same = PageCrcsOfAnswer(RxData().first<6>()) ==
                   ExpectedPageCrcs(std::span(page.data(), p), Head_.Family);
            if (!same) {
                SetTraceText(PageCheckText(a));
            }
        }
        if (checked && !same) {
            return 1;
        }
        std::copy_n(page.begin(), n, Image_.Bytes.begin() + a);
    }
    StepProgress = ReadPageUnits(Head_.PageSize) * Image_.PageCount;
    return 0;
}

} // namespace tarnwick
