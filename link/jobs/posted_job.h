#pragma once

#include "link/bootloader_commands.h"
#include "link/job_codes.h"
#include "link/job_progress.h"
#include "link/link_settings.h"
#include "link/link_unit.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// The byte the worker's idle loop keeps reading: the address of the last byte job, and the
// value last read or stored there.
struct MonitoredByte {
    std::atomic<int> Address{0};
    std::atomic<int> Value{0};
};

// What a job's step asks of whoever runs it (the worker, or a test).
class JobSteps {
public:
    virtual ~JobSteps() = default;
    // A stop was asked for: the step ends at once, and nothing of it is reported.
    virtual bool Stopping() const = 0;
    virtual void ShowPhase(const char* text) = 0;
    // Units done in the step under way.
    virtual void SetStepProgress(int units) = 0;
    // A random number of the worker's own (a new serial number).
    virtual unsigned Random() = 0;
};

// Everything a job's step works with.
struct JobContext {
    BootloaderCommands& Commands;
    LinkUnit& Unit;
    const LinkSettings& Settings;
    MonitoredByte& Monitored;
    JobSteps& Steps;
};

// What the work inside a step came to, before the step's verdict is made of it.
enum class StepWork : std::uint8_t {
    Done,
    Failed,  // a command failed, or the unit's answers were not what the work needs
    Stopped, // a stop was asked for while it ran
};

// Done when the exchange was answered, else Failed.
constexpr StepWork WorkOf(ExchangeResult result) {
    return result == ExchangeResult::Answered ? StepWork::Done : StepWork::Failed;
}

// What one step of a job came to.
struct StepVerdict {
    enum class Kind : std::uint8_t {
        Stopped, // a stop was asked for during the step
        Passed,  // on to the hand-over before the next step
        GoTo,    // on to the hand-over phase Next
        Failed,  // not done: tried again, up to the worker's limit, then the job fails with Text
        Ended,   // the job ends with End, Detail and Text
    };
    Kind What = Kind::Stopped;
    int Next = 0;
    JobEnd End = JobEnd::None;
    std::string Detail;
    std::string Text;
    // The exchange's result beside an End that carries one (a block write not opened).
    ExchangeResult Exchange = ExchangeResult::Answered;

    static StepVerdict Stopped() { return {}; }
    static StepVerdict Passed() { return Made(Kind::Passed); }
    static StepVerdict GoTo(int handOver) {
        StepVerdict verdict = Made(Kind::GoTo);
        verdict.Next = handOver;
        return verdict;
    }
    static StepVerdict Failed(std::string_view text) {
        StepVerdict verdict = Made(Kind::Failed);
        verdict.Text = text;
        return verdict;
    }
    // Passed when done, Failed with text when not, Stopped when stopped.
    static StepVerdict Of(StepWork work, std::string_view text) {
        switch (work) {
        case StepWork::Done:
            return Passed();
        case StepWork::Failed:
            return Failed(text);
        case StepWork::Stopped:
            break;
        }
        return Stopped();
    }
    static StepVerdict Ended(JobEnd end, std::string_view detail = {}, std::string_view text = {},
                             ExchangeResult exchange = ExchangeResult::Answered) {
        StepVerdict verdict = Made(Kind::Ended);
        verdict.End = end;
        verdict.Detail = detail;
        verdict.Text = text;
        verdict.Exchange = exchange;
        return verdict;
    }

private:
    static StepVerdict Made(Kind what) {
        StepVerdict verdict;
        verdict.What = what;
        return verdict;
    }
};

// A job a front end posts: it owns its arguments and its state from the request to its end.
// The worker reads the unit's head first where the job asks for it, then runs Step for each
// of the job's odd phases (from 3 on) until a step ends the job; a job that reads no head
// runs Step once at JobPhaseHeadDone.
class PostedJob {
public:
    PostedJob() = default;
    PostedJob(const PostedJob&) = delete;
    PostedJob& operator=(const PostedJob&) = delete;
    virtual ~PostedJob() = default;

    virtual LinkJob Code() const = 0;
    virtual bool ReadsHead() const { return true; }
    // Whether steps follow the head read (the head read's own job ends with it).
    virtual bool HasSteps() const { return true; }
    // Called while the job is posted, before the worker sees it.
    virtual void Posted(MonitoredByte& monitored) { (void)monitored; }
    // The weights of the job's steps, once it knows them.
    virtual std::optional<ProgressWeights> Weights() const { return std::nullopt; }
    virtual StepVerdict Step(JobContext& context, int phase) = 0;
};

} // namespace tarnwick
