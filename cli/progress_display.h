#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace tarnwick::cli {

// Shows a running job on stderr: its phase text and the two progress figures (overall
// and current step, per mille). On a terminal one line is redrawn as a bar; into a
// file or pipe a plain line is written whenever the phase changes or the overall
// figure passes another tenth, so logs stay short and readable.
class ProgressDisplay {
public:
    ProgressDisplay(std::ostream& out, bool terminal);
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    void Show(std::string_view phase, int overallPerMille, int stepPerMille);
    // Ends a bar line so that later messages start on a line of their own.
    void Finish();

private:
    std::ostream& Out_;
    bool Terminal_;
    bool BarShown_ = false;
    std::string LastPhase_;
    int LastTenth_ = -1;
    std::string LastBar_;
};

} // namespace tarnwick::cli
