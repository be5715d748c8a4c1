/*
 * Searches a directory for the newest firmware file that fits a unit, one thread at a time in the
 * whole process. SearchFirmwareDirectory first takes a FirmwareSearchTurn and returns nothing when
 * it is not held. It then narrows the entries by wildcard, by MatchFirmwareName and by version
 * mark. The turns share one SearchSlot, whose mutex guards the Busy flag and is not held while the
 * directory is listed. SeveralFilesWarning words the result afterwards.
 */
#include "front/auto/firmware_search.h"

#include "platform/path_text.h"
#include "product/firmware_name.h"
#include "product/version_mark.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace tarnwick {

namespace {

// Whether a search runs, and the wait of the others for its end.
struct SearchSlot {
    std::mutex Lock;
    // The _any variant is needed: std::condition_variable has no wait that takes a stop token.
    std::condition_variable_any Ended;
    // Read and changed only with Lock held.
    bool Busy = false;
};

SearchSlot& TheSearchSlot() {
    static SearchSlot slot;
    return slot;
}

// Only A to Z change, whatever the locale, so the bytes of multi-byte UTF-8 characters stay
// intact.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return LowerAscii(c); });
    return lower;
}

// Empty pieces are dropped, since an empty pattern would be found in every name: "A;;B;" gives "a"
// and "b".
std::vector<std::string> PatternList(std::string_view patterns) {
    std::vector<std::string> list;
    while (!patterns.empty()) {
        const std::size_t end = std::min(patterns.find(';'), patterns.size());
        if (end > 0) {
            list.push_back(LowerAscii(patterns.substr(0, end)));
        }
        // The extra one skips the separator. After the last piece there is none, and remove_prefix
        // past the end is undefined, hence the cap.
        patterns.remove_prefix(std::min(end + 1, patterns.size()));
    }
    return list;
}

// The share's wildcard "*<pattern>*.<extension>", matched without regard to case as the
// file shares of the stations do.
bool FitsWildcard(const std::string& lowerName, const std::vector<std::string>& patterns,
                  const std::string& lowerSuffix) {
    // The length test comes first, as the subtraction after it would wrap for a name shorter than
    // the suffix.
    if (lowerName.size() < lowerSuffix.size() ||
        lowerName.compare(lowerName.size() - lowerSuffix.size(), lowerSuffix.size(), lowerSuffix) !=
            0) {
        return false;
    }
    // Patterns are sought before the suffix only, so "hex" does not fit "a.hex". The view borrows
    // from lowerName.
    const std::string_view stem(lowerName.data(), lowerName.size() - lowerSuffix.size());
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
        return stem.find(pattern) != std::string_view::npos;
    });
}

// A mark of 24, 3, 7 and 'B' gives "240307B"; a letter of 0 ends the text after the digits.
std::string MarkListText(const VersionMark& mark) {
    std::array<char, 16> text{};
    (void)std::snprintf(text.data(), text.size(), "%02i%02i%02i%c", mark.at(kMarkYear),
                        mark.at(kMarkMonth), mark.at(kMarkDay),
                        static_cast<char>(mark.at(kMarkLetter)));
    return text.data();
}

} // namespace

std::string DirectoryNotAccessibleText(const std::string& directory) {
    return "...Directory " + directory +
           " not accesible, autodetection failed, reconnect network and restart application...";
}

FirmwareSearchTurn::FirmwareSearchTurn(std::chrono::milliseconds waitLimit,
                                       const std::stop_token& stop) {
    SearchSlot& slot = TheSearchSlot();
    std::unique_lock lock(slot.Lock);
    // The wait returns the state of the predicate, so a free slot is taken even with a waitLimit
    // of zero. After a timeout or a stop with the slot still busy, Held_ stays false.
    Held_ = slot.Ended.wait_until(lock, stop, std::chrono::steady_clock::now() + waitLimit,
                                  [&slot] { return !slot.Busy; });
    if (Held_) {
        slot.Busy = true;
    }
}

// An object that never got the turn must leave Busy alone, because it belongs to another thread's
// search.
FirmwareSearchTurn::~FirmwareSearchTurn() {
    if (!Held_) {
        return;
    }
    SearchSlot& slot = TheSearchSlot();
    {
        const std::lock_guard lock(slot.Lock);
        slot.Busy = false;
    }
    // Each woken thread tests Busy again under the mutex, so one of them takes the turn and the
    // others go on waiting.
    slot.Ended.notify_all();
}

std::optional<FirmwareSearchResult> SearchFirmwareDirectory(const FirmwareSearchRequest& request,
                                                            bool dirFailedBefore,
                                                            std::chrono::milliseconds waitLimit,
                                                            const std::stop_token& stop) {
    // The named object keeps the turn until the function returns, on every path.
    const FirmwareSearchTurn turn(waitLimit, stop);
    if (!turn.Held()) {
        return std::nullopt;
    }
    FirmwareSearchResult result;
    result.DirectoryFailed = dirFailedBefore;
    std::error_code ec;
    // "/" is not tested, because without its slash it would become an empty path, which is no
    // directory.
    if (!result.DirectoryFailed && request.Directory.size() > 1) {
        std::string folder = request.Directory;
        if (folder.back() == '/') {
            folder.pop_back();
        }
        if (!std::filesystem::is_directory(PathOfUtf8(folder), ec)) {
            result.DirectoryFailed = true;
        }
    }
    if (result.DirectoryFailed) {
        result.Text = DirectoryNotAccessibleText(request.Directory);
        return result;
    }
    result.Text = TextAutoNotFound;
    const std::vector<std::string> patterns = PatternList(request.Patterns);
    const std::string suffix = "." + LowerAscii(request.Extension);
    VersionMark best{0, 0, 0, 0};
    // A directory that vanishes or cannot be listed now simply yields no file.
    std::filesystem::directory_iterator entries(PathOfUtf8(request.Directory), ec);
    // A failed increment ends the loop. An error from is_regular_file only skips that entry, as
    // the increment that follows sets ec anew.
    for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        if (!entries->is_regular_file(ec)) {
            continue;
        }
        const std::string name = entries->path().filename().string();
        if (!FitsWildcard(LowerAscii(name), patterns, suffix)) {
            continue;
        }
        const std::string path = request.Directory + name;
        if (MatchFirmwareName(path, request.Patterns, request.Customer) != 0) {
            continue;
        }
        const VersionMark mark = VersionMarkOfFile(PathOfUtf8(path), "", kAppModeNormal);
        // Only the list is capped, not the count: twelve fitting files give eight marks and Passed
        // 12.
        if (result.Marks.size() < kAutoWarningMarks) {
            result.Marks.push_back(MarkListText(mark));
        }
        ++result.Passed;
        // Only a greater mark replaces the best, so the first of equal files stays.
        if (CompareVersionMarks(mark, best) == 1) {
            best = mark;
            result.Text = path;
        }
    }
    result.FoundPath = result.Text;
    return result;
}

std::optional<std::string> SeveralFilesWarning(const FirmwareSearchResult& result) {
    if (result.Passed <= 1) {
        return std::nullopt;
    }
    std::string text = "There is more valid HEX files in directory !\n";
    for (const std::string& mark : result.Marks) {
        text += "\n              " + mark;
    }
    text += "\n\nVerify correct version manually !";
    return text;
}

} // namespace tarnwick
