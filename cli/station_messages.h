#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace tarnwick::cli {

// What a line a station writes on stderr tells; its priority in the journal follows from it.
enum class StationMessage {
    Failure,     // a port that cannot be used, a loop that stopped making progress, a bad option
    Warning,     // a warning of the firmware rule, a record not written, a port that went
    UnitFailed,  // a unit's turn that failed
    UnitRefused, // a unit refused or left without firmware
    UnitStopped, // a unit's turn cut by a stop
    UnitDone,    // a unit programmed or up to date
    Notice,      // the page's address, the counts, a clean stop
};

// The syslog priority journald gives the line (3 error, 4 warning, 5 notice, 6 info).
int JournalPriority(StationMessage kind);

// JOURNAL_STREAM's "device:inode" names the stream with that device and inode.
bool JournalStreamMatches(std::string_view journalStream, std::uint64_t device,
                          std::uint64_t inode);
// The descriptor is the stream to the journal that the service manager connected.
bool IsJournalStream(int fd);

// The station's messages on stderr, one line each: "tarnwick-cli: text". Written to the
// journal, each line starts with its priority ("<3>"), which journald takes off and keeps;
// otherwise the lines are the bare text. Usable from any thread.
class StationMessages {
public:
    StationMessages(std::ostream& err, bool journal) : Err_(err), Journal_(journal) {}

    void Say(StationMessage kind, const std::string& text) const;
    bool Journal() const { return Journal_; }
    // The stream itself, for the status lines a terminal redraws.
    std::ostream& Stream() const { return Err_; }

private:
    std::ostream& Err_;
    bool Journal_;
    mutable std::mutex Lock_;
};

} // namespace tarnwick::cli
