#include "front/session/download_file.h"

#include "hexfile/hex.h"
#include "link/job_texts.h"
#include "platform/atomic_file.h"

#include <cstdio>

namespace tarnwick {

namespace {

void Fail(LinkJobOutcome& outcome, std::string_view detail, const char* text) {
    outcome.End = JobEnd::StepFailed;
    outcome.ErrorDetail = detail;
    outcome.ErrorText = text;
}

} // namespace

LinkJobOutcome SaveDownload(CZUTchan& link, LinkJobOutcome outcome,
                            const std::filesystem::path& file) {
    if (!outcome.Succeeded()) {
        return outcome;
    }
    if (outcome.Code == LinkJob::Download) {
        // StoreHex notes its failure in the image it writes: a copy, as the link's stays its own.
        THexFile image = link.Image();
        if (StoreHex(image, file) != 0) {
            Fail(outcome, image.Message(), ErrorStoreHex);
        }
        return outcome;
    }
    if (outcome.Code != LinkJob::EeDownload) {
        return outcome;
    }
    TAtomicFile target{file};
    if (!target.Open()) {
        Fail(outcome, DetailCantOpenFile, ErrorStoreBin);
        return outcome;
    }
    const std::span<const std::uint8_t> bytes = link.EeDownloaded();
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), target.File()) == bytes.size();
    if (!written || !target.Commit()) {
        Fail(outcome, DetailCantWriteFile, ErrorStoreBin);
    }
    return outcome;
}

} // namespace tarnwick
