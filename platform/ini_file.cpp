#include "platform/ini_file.h"

#include "platform/atomic_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// CR counts as blank, so that lines of a CRLF file parse like those of an LF one. The result
// points into text and must not outlive its bytes.
std::string_view Trim(std::string_view text) {
    const char* space = " \t\r";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
    // The casts matter: std::tolower is undefined for negative values, which bytes above 127 have
    // where char is signed.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

bool ParseSettingInteger(std::string_view text, int& value) {
    text = Trim(text);
    bool negative = !text.empty() && text.front() == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    } else if (text.size() > 1 && text[0] == '$') {
        text.remove_prefix(1);
        base = 16;
    }
    // The sign was taken off above, but std::from_chars accepts a minus of its own: without this
    // test "--5" would pass as 5.
    if (text.empty() || text.front() == '-' || text.front() == '+') {
        return false;
    }
    // The wide type holds the magnitude of the lowest int: "-2147483648" is parsed as 2147483648,
    // beyond INT32_MAX, and fits once negated. "0xFFFFFFFF" becomes 4294967295 and is refused, not
    // wrapped to -1.
    long long parsed = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, base);
    if (error != std::errc() || end != text.data() + text.size()) {
        return false;
    }
    parsed = negative ? -parsed : parsed;
    if (parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

bool IniFile::Load(const fs::path& path) {
    // Clearing first means that a failed open leaves no settings from an earlier load.
    sections_.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    Parse(text.str());
    return true;
}

bool IniFile::Save(const fs::path& path) const {
    std::error_code error;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), error);
    }
    // Another program may save the same file at once: each writes its own temporary file
    // and the last complete one wins.
    TAtomicFile file(path);
    if (!file.Open()) {
        return false;
    }
    const std::string text = Text();
    // Leaving before Commit discards the temporary file, so a short write keeps the old settings
    // in place.
    if (std::fwrite(text.data(), 1, text.size(), file.File()) != text.size()) {
        return false;
    }
    return file.Commit();
}

void IniFile::Parse(std::string_view text) {
    sections_.clear();
    // This nameless section takes the lines before the first header and makes back() valid in the
    // loop.
    sections_.push_back({});
    while (!text.empty()) {
        auto end = text.find('\n');
        // A line the program does not rewrite keeps every byte before its LF, CRs included:
        // Text() ends it with LF again, so it reads back the same at every load.
        const std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::string_view line = Trim(raw);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            sections_.push_back({std::string(Trim(line.substr(1, line.size() - 2))), {}});
            continue;
        }
        auto equals = line.find('=');
        bool comment = line.empty() || line.front() == ';' || line.front() == '#';
        // An empty Key marks a line kept raw, so "=5", which has no key, must be stored that way
        // or Text() would lose its value.
        if (comment || equals == std::string_view::npos || Trim(line.substr(0, equals)).empty()) {
            sections_.back().Lines.push_back({{}, {}, std::string(raw)});
            continue;
        }
        // The first equals sign splits the line: "a = b=c" gives key "a" and value "b=c", and is
        // written back as "a=b=c".
        sections_.back().Lines.push_back({std::string(Trim(line.substr(0, equals))),
                                          std::string(Trim(line.substr(equals + 1))),
                                          {}});
    }
}

std::string IniFile::Text() const {
    std::string text;
    bool first = true;
    for (const auto& section : sections_) {
        // The nameless first section gets no header. A later "[]" keeps its own, or its lines
        // would join the section before it at the next load.
        if (!first || !section.Name.empty()) {
            text += "[" + section.Name + "]\n";
        }
        first = false;
        for (const auto& line : section.Lines) {
            text += line.Key.empty() ? line.Raw : line.Key + "=" + line.Value;
            text += "\n";
        }
    }
    return text;
}

// The search goes on through repeated sections of the same name, so a key under a second header is
// still found. The pointer leads into sections_ and is good until the next load, parse or write.
const IniFile::Line* IniFile::Find(std::string_view section, std::string_view key) const {
    for (const auto& s : sections_) {
        if (!SameName(s.Name, section)) {
            continue;
        }
        for (const auto& line : s.Lines) {
            if (!line.Key.empty() && SameName(line.Key, key)) {
                return &line;
            }
        }
    }
    return nullptr;
}

bool IniFile::HasKey(std::string_view section, std::string_view key) const {
    return Find(section, key) != nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
    const Line* line = Find(section, key);
    return line != nullptr ? line->Value : std::string(fallback);
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int fallback) const {
    int value = 0;
    const Line* line = Find(section, key);
    return line != nullptr && ParseSettingInteger(line->Value, value) ? value : fallback;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    if (sections_.empty()) {
        sections_.push_back({});
    }
    // Keys, sections and values are single lines; a line break would create new ones.
    std::string clean(value);
    std::replace_if(
        clean.begin(), clean.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    for (auto& s : sections_) {
        if (!SameName(s.Name, section)) {
            continue;
        }
        for (auto& line : s.Lines) {
            if (!line.Key.empty() && SameName(line.Key, key)) {
                line.Value = clean;
                return;
            }
        }
        // The first section of that name takes the new key, even if a repeated section further
        // down holds it already. Find meets this line first, so reads give the new value.
        s.Lines.push_back({std::string(key), clean, {}});
        return;
    }
    sections_.push_back({std::string(section), {{std::string(key), clean, {}}}});
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

ByteSetting ReadByteSetting(const IniFile& settings, std::string_view section,
                            std::string_view key) {
    ByteSetting setting;
    setting.Present = settings.HasKey(section, key);
    if (!setting.Present) {
        return setting;
    }
    setting.Text = settings.ReadString(section, key, "");
    int number = -1;
    // Text such as "256" or "abc" leaves Value empty while Present and Text are set, so a caller
    // can tell a bad byte from a missing key.
    if (ParseSettingInteger(setting.Text, number) && number >= 0 && number <= 0xFF) {
        setting.Value = static_cast<std::uint8_t>(number);
    }
    return setting;
}

} // namespace tarnwick
