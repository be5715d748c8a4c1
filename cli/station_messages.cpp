#include "cli/station_messages.h"

#include "platform/app_paths.h"

#include <charconv>
#include <sys/stat.h>

namespace tarnwick::cli {

int JournalPriority(StationMessage kind) {
    switch (kind) {
    case StationMessage::Failure:
    case StationMessage::UnitFailed:
        return 3;
    case StationMessage::Warning:
    case StationMessage::UnitRefused:
        return 4;
    case StationMessage::UnitStopped:
    case StationMessage::Notice:
        return 5;
    case StationMessage::UnitDone:
        return 6;
    }
    return 3;
}

bool JournalStreamMatches(std::string_view journalStream, std::uint64_t device,
                          std::uint64_t inode) {
    const std::size_t colon = journalStream.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const auto number = [](std::string_view text, std::uint64_t& value) {
        const auto* end = text.data() + text.size();
        const auto [at, error] = std::from_chars(text.data(), end, value);
        return !text.empty() && error == std::errc() && at == end;
    };
    std::uint64_t streamDevice = 0;
    std::uint64_t streamInode = 0;
    return number(journalStream.substr(0, colon), streamDevice) &&
           number(journalStream.substr(colon + 1), streamInode) && streamDevice == device &&
           streamInode == inode;
}

bool IsJournalStream(int fd) {
    const std::string journalStream = EnvironmentText("JOURNAL_STREAM");
    struct stat status {};
    return !journalStream.empty() && ::fstat(fd, &status) == 0 &&
           JournalStreamMatches(journalStream, status.st_dev, status.st_ino);
}

void StationMessages::Say(StationMessage kind, const std::string& text) const {
    std::string line;
    if (Journal_) {
        line = "<" + std::to_string(JournalPriority(kind)) + ">";
    }
    line += "tarnwick-cli: " + text + "\n";
    std::lock_guard guard(Lock_);
    Err_ << line << std::flush;
}

} // namespace tarnwick::cli
