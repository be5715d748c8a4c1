#include "cli/station.h"

#include "cli/unit_command.h"
#include "cli/unit_json.h"
#include "front/present/status_colour.h"
#include "front/session/unit_record.h"
#include "link/device_head_values.h"
#include "platform/path_text.h"
#include "platform/utf8_cut.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace tarnwick::cli {

namespace {

std::string KeyText(int hwKey) {
    // "0x", four digits and the closing null take 7 of the 8 bytes. The mask holds the number to
    // four digits, so even -1 prints as 0xFFFF.
    std::array<char, 8> text{};
    (void)std::snprintf(text.data(), text.size(), "0x%04X", hwKey & 0xFFFF);
    return text.data();
}

StationMessage MessageOf(StationOutcome outcome) {
    switch (outcome) {
    case StationOutcome::Programmed:
    case StationOutcome::UpToDate:
        return StationMessage::UnitDone;
    case StationOutcome::Refused:
        return StationMessage::UnitRefused;
    case StationOutcome::Stopped:
        return StationMessage::UnitStopped;
    case StationOutcome::Failed:
        break;
    }
    return StationMessage::UnitFailed;
}

LiveResult LiveResultOf(const StationUnitReport& report) {
    LiveResult result;
    result.Port = report.Port;
    result.Ended = report.Ended;
    result.SerialNumber = report.SerialNumber;
    result.File = report.File;
    result.Outcome = StationOutcomeName(report.Outcome);
    result.Text = OneLine(report.Text);
    // Two outcomes count as done; Refused, Failed and Stopped all reach the colour choice as not
    // done.
    const bool done =
        report.Outcome == StationOutcome::Programmed || report.Outcome == StationOutcome::UpToDate;
    result.Colour = EndTextColour(!done, result.Text);
    result.Seconds = std::chrono::duration<double>(report.Ended - report.Started).count();
    result.Record = report.RecordLine;
    return result;
}

} // namespace

// These names go into the JSON objects, the plain lines and the live state, so changing one
// changes what readers of those see.
const char* StationOutcomeName(StationOutcome outcome) {
    switch (outcome) {
    case StationOutcome::Programmed:
        return "programmed";
    case StationOutcome::UpToDate:
        return "up to date";
    case StationOutcome::Refused:
        return "refused";
    case StationOutcome::Failed:
        return "failed";
    case StationOutcome::Stopped:
        return "stopped";
    }
    return "failed";
}

Station::Station(StationOptions options, StationFirmware firmware, std::ostream& out,
                 const StationMessages& messages, StationDisplay display,
                 HeartbeatBoard& heartbeats)
    : Options_(std::move(options)), Firmware_(std::move(firmware)),
      Traces_(PathOfUtf8(Options_.TraceFile)), Out_(out), Messages_(messages),
      Display_(std::move(display)), Heartbeats_(heartbeats) {}

// The test and the count happen under one lock, so two ports cannot both take the last unit: with
// Count 5 and Claimed_ 4 the first caller gets true and the next false. A claim is not given back,
// even when the unit fails.
bool Station::ClaimUnit() {
    std::lock_guard guard(Lock_);
    if (Stopping_.load() || (Options_.Count > 0 && Claimed_ >= Options_.Count)) {
        return false;
    }
    ++Claimed_;
    return true;
}

// Takes no claim and ignores a stop request; with Count 0 it stays false.
bool Station::CountReached() const {
    std::lock_guard guard(Lock_);
    return Options_.Count > 0 && Claimed_ >= Options_.Count;
}

void Station::ShowStatus(const std::string& port, int hwKey, const std::string& phase,
                         int progress) {
    Heartbeats_.Beat(port);
    std::string text =
        port + "  " + (hwKey != 0 ? KeyText(hwKey) : std::string("------")) + "  " + phase;
    if (progress >= 0) {
        text += " " + std::to_string(progress / 10) + "%";
    }
    if (Display_.Live) {
        Display_.Live->PortPhase(port, phase, progress, std::chrono::steady_clock::now());
    }
    std::lock_guard guard(Lock_);
    PortLine& line = Lines_[port];
    if (line.Text == text) {
        return;
    }
    line.Text = text;
    if (Display_.StatusLines) {
        Redraw();
    }
}

void Station::PortOpened(const std::string& port, const std::string& device) {
    if (Display_.Live) {
        Display_.Live->PortOpened(port, device);
    }
}

void Station::UnitStarted(const std::string& port, std::chrono::system_clock::time_point started) {
    if (Display_.Live) {
        Display_.Live->UnitStarted(port, started);
    }
}

void Station::UnitIdentified(const std::string& port, const UnitIdentity& unit) {
    if (Display_.Live) {
        Display_.Live->UnitIdentified(port, unit);
    }
}

void Station::PortGone(const std::string& port) {
    if (Display_.Live) {
        Display_.Live->PortGone(port);
    }
    PortMessage(port, "the port has gone", false);
}

void Station::PortMessage(const std::string& port, const std::string& text, bool failure) {
    if (Display_.Live) {
        Display_.Live->PortMessage(port, OneLine(text), failure);
    }
    std::lock_guard guard(Lock_);
    PortFailed_ = PortFailed_ || failure;
    if (Display_.StatusLines) {
        Lines_[port].LastResult = OneLine(text);
        Redraw();
        return;
    }
    Messages_.Say(failure ? StationMessage::Failure : StationMessage::Warning,
                  port + ": " + OneLine(text));
}

void Station::ForgetPort(const std::string& port) {
    if (Display_.Live) {
        Display_.Live->PortForgotten(port);
    }
    std::lock_guard guard(Lock_);
    // Only the status row goes; the port's counts stay in PerPort_ and still appear in the
    // summary.
    Lines_.erase(port);
    if (Display_.StatusLines) {
        Redraw();
    }
}

void Station::Report(const StationUnitReport& report) {
    nlohmann::ordered_json j;
    if (Options_.Json) {
        j["Port"] = report.Port;
        j["Device"] = report.Device;
        j["Decision"] = report.Decision;
        j["File"] = report.File;
        j["Outcome"] = StationOutcomeName(report.Outcome);
        j["ResultCode"] = report.ResultCode;
        j["JobResult"] = report.JobResult;
        j["Text"] = report.Text;
        j["ErrorDetail"] = report.ErrorDetail;
        j["Started"] = UtcTimeText(report.Started);
        j["Ended"] = UtcTimeText(report.Ended);
        j["Seconds"] = std::chrono::duration<double>(report.Ended - report.Started).count();
        j = UnitJson(std::move(j), report.Head ? &*report.Head : nullptr, HeadPlace::UnderUnit);
    }
    const int hwKey = report.Head ? HeadValuesOf(*report.Head).HwKey : 0;
    // The unit's result without its port: the plain line puts the port before it, the
    // status line already starts with it.
    std::string result = (hwKey != 0 ? KeyText(hwKey) : std::string("------")) + "  " +
                         StationOutcomeName(report.Outcome);
    if (!report.Text.empty()) {
        result += ": " + OneLine(report.Text);
    }
    if (!report.ErrorDetail.empty()) {
        result += " [" + report.ErrorDetail + "]";
    }
    if (Display_.Live) {
        Display_.Live->UnitResult(LiveResultOf(report));
    }
    if (Messages_.Journal()) {
        // In the journal, each unit's result is also a line of its own priority.
        Messages_.Say(MessageOf(report.Outcome), report.Port + "  " + result);
    }
    std::lock_guard guard(Lock_);
    Counts& port = PerPort_[report.Port];
    for (Counts* counts : {&port, &Total_}) {
        switch (report.Outcome) {
        case StationOutcome::Programmed:
            ++counts->Programmed;
            break;
        case StationOutcome::UpToDate:
            ++counts->UpToDate;
            break;
        case StationOutcome::Refused:
            ++counts->Refused;
            break;
        case StationOutcome::Failed:
        case StationOutcome::Stopped:
            ++counts->Failed;
            break;
        }
    }
    if (Options_.Json) {
        WriteJsonLine(Out_, j);
    } else if (Display_.PlainLines) {
        Out_ << report.Port << "  " << result << "\n" << std::flush;
    }
    if (Display_.StatusLines) {
        Lines_[report.Port].LastResult = result;
        Redraw();
    }
    // Told under the lock, so that the last totals told are the last ones counted.
    if (Display_.Totals) {
        Display_.Totals(CountsText(Total_));
    }
}

std::string Station::TotalsText() const {
    std::lock_guard guard(Lock_);
    return CountsText(Total_);
}

std::string Station::CountsText(const Counts& counts) {
    return std::to_string(counts.Programmed) + " programmed, " + std::to_string(counts.UpToDate) +
           " up to date, " + std::to_string(counts.Refused) + " refused, " +
           std::to_string(counts.Failed) + " failed";
}

void Station::Redraw() {
    // Back to the first line drawn, then every port's line and the summary, each cleared.
    if (DrawnLines_ > 0) {
        Messages_.Stream() << "\r\x1b[" << DrawnLines_ << "A";
    }
    int lines = 0;
    for (const auto& [port, line] : Lines_) {
        DrawLine(line.LastResult.empty() ? line.Text : line.Text + "  | " + line.LastResult);
        ++lines;
    }
    DrawLine("total: " + CountsText(Total_));
    // Rows below, left from a longer drawing (a port that went), are cleared.
    Messages_.Stream() << "\x1b[J" << std::flush;
    DrawnLines_ = lines + 1;
}

void Station::DrawLine(std::string text) {
    // One column short of the width: a line that fills the last column leaves some
    // terminals waiting to wrap.
    const int columns = Display_.Columns ? Display_.Columns() : 0;
    if (columns > 1) {
        text.resize(CutUtf8(text, static_cast<std::size_t>(columns - 1)).size());
    }
    Messages_.Stream() << "\r\x1b[2K" << text << "\n";
}

void Station::PrintSummary() {
    std::lock_guard guard(Lock_);
    if (Display_.StatusLines) {
        Redraw();
    }
    for (const auto& [port, counts] : PerPort_) {
        Messages_.Say(StationMessage::Notice, port + ": " + CountsText(counts));
    }
    Messages_.Say(StationMessage::Notice, "total: " + CountsText(Total_));
}

// A run that handled no unit and had no port failure gives 0.
int Station::ExitStatus() const {
    std::lock_guard guard(Lock_);
    return PortFailed_ || Total_.Refused > 0 || Total_.Failed > 0 ? 1 : 0;
}

} // namespace tarnwick::cli
