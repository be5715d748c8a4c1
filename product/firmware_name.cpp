#include "product/firmware_name.h"

#include <vector>

#include "platform/utf8_cut.h"
#include "product/hardware_table.h"

namespace tarnwick {

namespace {

// Works on ASCII only and independently of the locale; bytes of UTF-8 sequences stay as they are.
std::string LowerAsciiLetters(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Expects a lowered name. The forms with "/" find the word at the start of any part of a full
// path, so a folder named that way counts as well.
bool IsBootloaderName(std::string_view lowerName) {
    return StartsWith(lowerName, "bootloader") || StartsWith(lowerName, "bl128w") ||
           lowerName.find("/bootloader") != std::string_view::npos ||
           lowerName.find("/bl128w") != std::string_view::npos;
}

// The patterns of a ";"-separated list in order; empty pieces are no patterns.
std::vector<std::string_view> SplitPatterns(std::string_view list) {
    // The pieces are views into list, whose text must outlive them. "a;;b;" gives "a" and "b".
    std::vector<std::string_view> patterns;
    while (!list.empty()) {
        const std::size_t semicolon = list.find(';');
        const std::string_view pattern = list.substr(0, semicolon);
        if (!pattern.empty()) {
            patterns.push_back(pattern);
        }
        list.remove_prefix(semicolon == std::string_view::npos ? list.size() : semicolon + 1);
    }
    return patterns;
}

bool GoodBefore(char c) {
    return c == '/' || c == '_' || c == '-' || c == '+';
}
bool GoodAfter(char c) {
    return c == '-' || c == '_' || c == '.';
}

std::string_view BareName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

// Exactly one character may stand between "_" and the last dot: "fw_3.hex" gives 3, "fw_b.hex"
// gives 201, and "fw_12.hex" gives -1 because the character before the "2" is not "_".
int CustomerSuffix(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    const std::size_t end = dot == std::string_view::npos ? name.size() : dot;
    if (end < 2 || name[end - 2] != '_') {
        return -1;
    }
    const char code = name[end - 1];
    if (code >= '0' && code <= '9') {
        return code - '0';
    }
    if (code >= 'A' && code <= 'Z') {
        return 200 + (code - 'A');
    }
    if (code >= 'a' && code <= 'z') {
        return 200 + (code - 'a');
    }
    return -1;
}

int MatchFirmwareName(std::string_view name, std::optional<std::string_view> patterns,
                      int customer) {
    if (!patterns) {
        return 0;
    }
    const int suffix = CustomerSuffix(name);
    const std::string lowerName = LowerAsciiLetters(name);
    // Kept in a named variable because the split patterns and match point into it.
    const std::string lowerPatterns = LowerAsciiLetters(*patterns);
    if (IsBootloaderName(lowerName)) {
        return kNameBootloader;
    }
    std::string_view match;
    for (const std::string_view pattern : SplitPatterns(lowerPatterns)) {
        // The first pattern in list order that occurs anywhere is the only candidate; if it fails
        // the whole-word test below, later patterns are not tried.
        if (lowerName.find(pattern) != std::string::npos) {
            match = pattern;
            break;
        }
    }
    if (match.empty()) {
        return kNameOtherHardware;
    }
    // Only the last occurrence counts, even when an earlier one stands as a whole word.
    const std::size_t at = lowerName.rfind(match);
    const std::size_t after = at + match.size();
    // The start of the name is a valid border, its end is not: for pattern "abc", "abc_2.bin"
    // passes, while "xabc_2.bin" and plain "abc" give kNameOtherHardware.
    if ((at > 0 && !GoodBefore(lowerName[at - 1])) || after >= lowerName.size() ||
        !GoodAfter(lowerName[after])) {
        return kNameOtherHardware;
    }
    // A name without a suffix fits every customer version; suffix 3 fits only customer 3.
    return suffix == -1 || suffix == customer ? 0 : kNameOtherCustomer;
}

FirmwareNameCheck CheckFirmwareName(std::uint16_t hwKey, int customer,
                                    const std::optional<VersionMark>& unitMark,
                                    const std::optional<std::filesystem::path>& path, int appMode) {
    if (!path) {
        return CheckFirmwareName(hwKey, customer, unitMark, std::nullopt, kNoVersionMark);
    }
    return CheckFirmwareName(hwKey, customer, unitMark, path->string(),
                             VersionMarkOfFile(*path, {}, appMode));
}

FirmwareNameCheck CheckFirmwareName(std::uint16_t hwKey, int customer,
                                    const std::optional<VersionMark>& unitMark,
                                    std::optional<std::string_view> path,
                                    const VersionMark& fileMark) {
    const HardwareLookup hardware = LookUpHardware(hwKey);
    FirmwareNameCheck check{0, hardware.HardwareName};
    if (!path) {
        return check;
    }
    // With the folders removed, a folder called "bootloader" cannot turn an ordinary file into a
    // bootloader image here.
    const std::string_view name = CutUtf8(BareName(*path), kFirmwareNameLimit);
    if (unitMark && !IsVersionMarkUnset(*unitMark) &&
        CompareVersionMarks(*unitMark, fileMark) == 1) {
        check.Bits |= kNameOlderThanUnit;
    }
    // The mark bit and the name verdict are independent: an older file for another customer
    // version gives 1 | 2 = 3.
    check.Bits |= MatchFirmwareName(name, hardware.FirmwareNamePatterns, customer);
    return check;
}

} // namespace tarnwick
