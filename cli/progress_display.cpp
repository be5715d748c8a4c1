/*
 * Writes a job's progress as a bar redrawn in place or as occasional plain lines, as chosen at
 * construction. Show remembers what it wrote last and stays silent when that would not change;
 * Finish, which the destructor also calls, ends an open bar line.
 */
#include "cli/progress_display.h"

#include <algorithm>

namespace tarnwick::cli {

namespace {

constexpr int BarWidth = 30;

int Clamp(int perMille) {
    return std::clamp(perMille, 0, 1000);
}

std::string Percent(int perMille) {
    return std::to_string(Clamp(perMille) / 10) + "%";
}

} // namespace

ProgressDisplay::ProgressDisplay(std::ostream& out, bool terminal)
    : Out_(out), Terminal_(terminal) {}

ProgressDisplay::~ProgressDisplay() {
    Finish();
}

void ProgressDisplay::Show(std::string_view phase, int overallPerMille, int stepPerMille) {
    if (Terminal_) {
        // 456 per mille gives 456 * 30 / 1000 = 13 marks and 17 dots. Clamping keeps both string
        // lengths from going negative.
        const int filled = Clamp(overallPerMille) * BarWidth / 1000;
        std::string bar = std::string(phase) + " [" + std::string(filled, '#') +
                          std::string(BarWidth - filled, '.') + "] " + Percent(overallPerMille) +
                          "  step " + Percent(stepPerMille);
        if (bar == LastBar_) {
            return;
        }
        // Carriage return and erase-line: the bar redraws in place.
        Out_ << "\r\x1b[K" << bar << std::flush;
        LastBar_ = std::move(bar);
        BarShown_ = true;
        return;
    }
    const int tenth = Clamp(overallPerMille) / 100;
    // Within one phase, 200 to 299 per mille is one tenth and gives one line; a change of the step
    // figure alone writes nothing.
    if (phase == LastPhase_ && tenth == LastTenth_) {
        return;
    }
    LastPhase_ = phase;
    LastTenth_ = tenth;
    Out_ << phase << ": " << Percent(overallPerMille) << " (step " << Percent(stepPerMille) << ")\n"
         << std::flush;
}

void ProgressDisplay::Finish() {
    if (BarShown_) {
        Out_ << "\n" << std::flush;
        BarShown_ = false;
        // Lets an equal bar be drawn again on the new line.
        LastBar_.clear();
    }
}

} // namespace tarnwick::cli
