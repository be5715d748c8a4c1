#include "front/present/byte_job_view.h"

#include <array>
#include <cstdio>

namespace tarnwick {

ByteJobView ViewByteJob(ByteJobKind kind, const LoadedByte& result) {
    const bool load = kind == ByteJobKind::Load;
    ByteJobView view;
    switch (result.Result) {
    case WaitResult::Succeeded:
        view.End = ByteJobEnd::Done;
        if (load) {
            std::array<char, 8> text{};
            (void)std::snprintf(text.data(), text.size(), "0x%02x", result.Value);
            view.ValueText = text.data();
        }
        break;
    case WaitResult::NotConnected:
        view.End = ByteJobEnd::UnitLost;
        view.Failure = "the unit stopped answering";
        break;
    case WaitResult::JobFailed:
        view.End = ByteJobEnd::JobFailed;
        break;
    case WaitResult::Busy:
        view.Failure = "the byte job could not be posted: another job is pending";
        break;
    case WaitResult::NoWorker:
        view.Failure = "the byte job could not be posted: the link's worker does not run";
        break;
    case WaitResult::BadArguments:
        view.Failure = "the byte job could not be posted: the arguments do not fit";
        break;
    }
    if (!load) {
        view.Tool = {std::nullopt, view.End == ByteJobEnd::Done ? kGreen : kRed, true};
    } else if (view.End == ByteJobEnd::Done) {
        view.Tool = {view.ValueText, kGreen, true};
    } else if (result.Result == WaitResult::Busy) {
        view.Tool = {std::string(kLoadBusyText), kYellow, true};
    } else if (result.Result == WaitResult::NoWorker) {
        view.Tool = {std::string(kLoadNotConnectedText), kRed, true};
    }
    return view;
}

} // namespace tarnwick
