#include "link/jobs/download_job.h"

#include "link/bootloader_protocol.h"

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

StepVerdict DownloadJob::Step(JobContext& c, int phase) {
    switch (static_cast<DownloadPhase>(phase)) {
    case DownloadPhase::WeighSteps:
        weights_ = DownloadWeights(c.Unit.Head.PageSize, c.Unit.Image.PageCount);
        return StepVerdict::GoTo(Before(DownloadPhase::ReadImage));
    case DownloadPhase::ReadImage: {
        c.Steps.ShowPhase(PhaseDownloading);
        const StepWork work = DownloadImage(c);
        return c.Steps.Stopping() ? StepVerdict::Stopped()
                                  : StepVerdict::Of(work, ErrorDownloading);
    }
    case DownloadPhase::HandBack: {
        c.Steps.ShowPhase(PhaseStoreHex);
        THexFile& image = c.Unit.Image;
        // A bootloader that keeps its own start vector at 0 keeps the firmware's in the
        // information form; where that form lies in the image, the file gets it back.
        if (const FamilyProtocol& family = ProtocolOf(c.Unit.Head.Family);
            family.DownloadClearedFrom != 0 &&
            image.Length >= family.FixedInfoAddress + family.InfoFormSize) {
            std::copy_n(image.Bytes.begin() + family.FixedInfoAddress, kStartVectorBytes,
                        image.Bytes.begin());
            std::fill(image.Bytes.begin() + family.DownloadClearedFrom,
                      image.Bytes.begin() + family.FixedInfoAddress + family.InfoFormSize, 0xFF);
        }
        // The image is handed back: the front end writes the file (SaveDownload).
        return StepVerdict::Ended(JobEnd::Succeeded);
    }
    }
    return StepVerdict::Ended(JobEnd::None);
}

// Each page read is checked against the unit's own checksums of that page where the unit
// has the command (0x1B): a read that brought wrong bytes in a valid frame, or an answer
// that belonged to another read, is read again instead of being stored.
StepWork DownloadJob::DownloadImage(JobContext& c) {
    const std::uint32_t s = c.Unit.Image.Length;
    const auto p = static_cast<std::uint32_t>(c.Unit.Head.PageSize);
    const bool checked = c.Unit.Head.CommandSet != 0;
    std::array<std::uint8_t, kMaxFrameData> page{};
    for (std::uint32_t a = 0; a < s; a += p) {
        if (c.Steps.Stopping()) {
            return StepWork::Stopped;
        }
        c.Steps.SetStepProgress(static_cast<int>(a / p) * ReadPageUnits(c.Unit.Head.PageSize));
        const std::uint32_t n = std::min(p, s - a);
        bool same = false;
        for (int attempt = 0; attempt < PageReadAttempts && !same; ++attempt) {
            if (attempt > 0) {
                c.Commands.PauseAfterFailure();
            }
            if (c.Commands.ReadBlock(a, c.Unit.Head.PageSize) != ExchangeResult::Answered ||
                c.Commands.RxLength() < static_cast<int>(checked ? p : n)) {
                return StepWork::Failed;
            }
            std::copy_n(c.Commands.RxData().begin(), checked ? p : n, page.begin());
            if (!checked) {
                break;
            }
            if (c.Commands.ReadPageCrc(a) != ExchangeResult::Answered ||
                c.Commands.RxLength() < 6) {
                return StepWork::Failed;
            }
            same = PageCrcsOfAnswer(c.Commands.RxData().first<6>()) ==
                   ExpectedPageCrcs(std::span(page.data(), p), c.Unit.Head.Family);
            if (!same) {
                c.Commands.SetTraceText(PageCheckText(a));
            }
        }
        if (checked && !same) {
            return StepWork::Failed;
        }
        std::copy_n(page.begin(), n, c.Unit.Image.Bytes.begin() + a);
    }
    c.Steps.SetStepProgress(ReadPageUnits(c.Unit.Head.PageSize) * c.Unit.Image.PageCount);
    return StepWork::Done;
}

} // namespace tarnwick
