/*
 * Turns the command line of the simulator into the options, faults and wrong-page list that a
 * simulated unit is built from. AddUnitCommandLine binds the parser to a UnitCommandLine, and
 * after parsing BuildUnitOptions starts from a preset, lays the given values over it and checks
 * the result. Numbers that override a preset mostly stay text until then, so that empty text can
 * mean "not given". Errors travel as message texts, with empty text for success, and the first one
 * ends the work.
 */
#include "unitsim/unitsim_options.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <sstream>

namespace tarnwick::unitsim {

namespace {

// Parses decimal or 0x-hexadecimal text into [0, largest]; empty text leaves `value`.
bool ParseNumber(const std::string& text, long largest, long& value) {
    if (text.empty()) {
        return true;
    }
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "0x10" and "16" both give 16, while a leading zero
    // means octal, so "010" gives 8.
    const long number = std::strtol(text.c_str(), &end, 0);
    // `end` stops at the first character that is not part of the number, so "12x" and "abc" are
    // refused. A number too big for long comes back as the largest long, which is above the limits
    // used here.
    if (end == nullptr || *end != '\0' || number < 0 || number > largest) {
        return false;
    }
    value = number;
    return true;
}

// Replaces a field only when text was given: the field's present value goes in as the default and
// comes back unchanged for empty text. With the limit 0xFFFF, "70000" gives a message and leaves
// the field alone.
template <typename T>
std::string Override(const std::string& text, const char* what, long largest, T& field) {
    long value = static_cast<long>(field);
    if (!ParseNumber(text, largest, value)) {
        return std::string("bad value for ") + what + ": \"" + text + "\"";
    }
    field = static_cast<T>(value);
    return {};
}

// Keeps empty parts in the middle but not one after a last separator: "nack::1" gives three parts,
// "nack:1:" only two, and empty text none.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

// Spaces and commas are dropped before the digits are paired, so "2eff" and "2e, ff" both give
// 0x2E 0xFF. An empty or odd count of digits fails with `bytes` untouched; a bad digit fails
// later, with the pairs before it already stored, so the caller must not use the result.
bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>& bytes) {
    std::string digits;
    for (char c : text) {
        if (c != ' ' && c != ',') {
            digits += c;
        }
    }
    if (digits.empty() || digits.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        long value = 0;
        // A pair with a bad first digit, such as "g1", fails because strtol reads only the 0 of
        // "0x" and stops at the x.
        if (!ParseNumber("0x" + digits.substr(i, 2), 255, value)) {
            return false;
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

} // namespace

// The parser keeps references to the fields of `line` and writes them while parsing, so `line`
// must live until the parse is done. Options not given keep the defaults of UnitCommandLine, which
// BuildUnitOptions relies on to tell them apart.
void AddUnitCommandLine(CLI::App& app, UnitCommandLine& line) {
    app.add_option("--preset", line.preset,
                   "atmega128 (default), atmega8, atmega328, dspic30f4011, sh7047");
    app.add_option("--family", line.family, "avr, dspic or sh2 (overrides the preset)");
    app.add_option("--processor", line.processorCode, "processor code");
    app.add_option("--subcode", line.processorSubcode, "processor subcode (dsPIC, SH-2)");
    app.add_option("--device-id", line.deviceId, "device id (dsPIC, SH-2)");
    app.add_option("--hw-key", line.hwKey, "hardware key");
    app.add_option("--customer", line.customerVersion, "customer version");
    app.add_option("--bl-version", line.bootloaderVersion, "bootloader version byte");
    app.add_option("--bl-pages", line.bootloaderPages, "bootloader size in 256-byte pages");
    app.add_option("--flash-size", line.flashSize, "flash size in bytes");
    app.add_option("--page-size", line.pageSize, "flash page size: 64, 128 or 256");
    app.add_option("--fuses", line.fuses, "fuse and lock bytes as hex, e.g. 2effffc8");
    app.add_option("--head-bytes", line.headAnswerBytes, "AVR read-head answer: 1 or 2 bytes");
    app.add_option("--scramble-key", line.scrambleKey,
                   "scramble constant (default: ScrambleKey of the settings file, else 0x4B)");
    app.add_option("--com", line.comNumber, "register as COM<n> in the port map");
    app.add_option("--image", line.imageFile,
                   "memory image: loaded at start when present, saved at exit");
    app.add_flag("--pace", line.pace, "pace bytes at the line rate");
    app.add_option("--page-time", line.pageTimeMs,
                   "page programming time in ms (default 0, with --pace 4.5)");
    app.add_flag("--silent", line.silent, "start idle (found by polling) instead of announcing");
    app.add_option("--announce-ms", line.announceMs, "how long to announce after power-on");
    app.add_option("--announce-interval-ms", line.announceIntervalMs,
                   "time between announcement bytes");
    app.add_option("--eeprom-size", line.eepromSize, "EEPROM size in bytes (default 0x4000)");
    app.add_flag("--short-buffer-reads", line.shortBufferReads,
                 "answer page-buffer reads with at most the rest of the page");
    app.add_flag("--phantom-zero", line.phantomZero,
                 "dsPIC: top bytes of instruction words read as 0");
    app.add_flag("--check-rate", line.checkRate,
                 "drop bytes sent while the tool's line rate differs from the unit's");
    app.add_option("--highest-rate", line.highestRate,
                   "highest rate the unit serves; above it, silent after a speed change");
    app.add_flag("--log", line.log, "print each command received to stderr");
    app.add_option("--fault", line.faults, "KIND:CODE:OCCURRENCE[:ARG], repeatable");
    app.add_option("--readback-wrong", line.readbackWrong,
                   "page address whose first read-back is wrong, repeatable");
}

// Fills `fault` while reading, so after an error it may be half set. "late:0x68:2:250" gives a
// late answer for code 104 at occurrence 2 with a delay of 250 ms.
std::string ParseFault(const std::string& text, SimulatedUnit::Fault& fault) {
    const std::vector<std::string> parts = Split(text, ':');
    if (parts.size() < 3 || parts.size() > 4) {
        return "fault \"" + text + "\" is not KIND:CODE:OCCURRENCE[:ARG]";
    }
    using Kind = SimulatedUnit::FaultKind;
    const std::string& kind = parts[0];
    if (kind == "corrupt") {
        fault.kind = Kind::CorruptAnswerByte;
    } else if (kind == "drop") {
        fault.kind = Kind::DropAnswerByte;
    } else if (kind == "nack") {
        fault.kind = Kind::Nack;
    } else if (kind == "late") {
        fault.kind = Kind::LateAnswer;
    } else if (kind == "garbage") {
        fault.kind = Kind::Garbage;
    } else if (kind == "disappear") {
        fault.kind = Kind::Disappear;
        // The default when no ARG follows, the same value that "last" gives; a number in ARG
        // replaces it below.
        fault.byteIndex = -1;
    } else if (kind == "unheard") {
        fault.kind = Kind::Unheard;
    } else {
        return "unknown fault kind \"" + kind + "\"";
    }
    // Stays -1 for "any", and for an empty code too, because ParseNumber leaves the value alone on
    // empty text.
    long code = -1;
    if (parts[1] == "ping") {
        code = kPingByte;
    } else if (parts[1] != "any" && !ParseNumber(parts[1], 255, code)) {
        return "bad command code in fault \"" + text + "\"";
    }
    fault.code = static_cast<int>(code);
    long occurrence = 1;
    // Occurrences count from 1. Empty text keeps the 1, as in "nack:ping::3", and the upper limit
    // keeps the value within an int.
    if (!ParseNumber(parts[2], 1'000'000'000, occurrence) || occurrence < 1) {
        return "bad occurrence in fault \"" + text + "\"";
    }
    fault.occurrence = static_cast<int>(occurrence);
    if (parts.size() == 4) {
        const std::string& arg = parts[3];
        long value = 0;
        // The kind decides how ARG is read. Garbage comes first because its hex bytes need not be
        // a number: "55aa" would fail in ParseNumber. "last" makes no sense as a delay, so for a
        // late answer it falls through to ParseNumber and is refused.
        if (fault.kind == Kind::Garbage) {
            if (!ParseHexBytes(arg, fault.garbage)) {
                return "bad garbage bytes in fault \"" + text + "\"";
            }
        } else if (arg == "last" && fault.kind != Kind::LateAnswer) {
            fault.byteIndex = -1;
        } else if (!ParseNumber(arg, 1'000'000, value)) {
            return "bad argument in fault \"" + text + "\"";
        } else if (fault.kind == Kind::LateAnswer) {
            fault.delay = std::chrono::milliseconds(value);
        } else {
            // Reached by each kind other than garbage and late, so nack and unheard accept a
            // number here as well.
            fault.byteIndex = static_cast<int>(value);
        }
    } else if (fault.kind == Kind::Garbage) {
        // Without ARG, garbage is this single byte and a late answer waits one second; the other
        // kinds keep the byte index they have.
        fault.garbage = {0x55};
    } else if (fault.kind == Kind::LateAnswer) {
        fault.delay = std::chrono::milliseconds(1000);
    }
    return {};
}

// Expects options.scrambleKey to hold its default already, since it is kept when the command line
// gives none. After an error `options` and the lists may be partly filled, so the caller must not
// start a unit with them.
std::string BuildUnitOptions(const UnitCommandLine& line, SimulatedUnit::Options& options,
                             std::vector<SimulatedUnit::Fault>& faults,
                             std::vector<std::uint32_t>& wrongPages) {
    std::optional<UnitIdentity> preset = UnitIdentity::Preset(line.preset);
    if (!preset) {
        return "unknown preset \"" + line.preset + "\"";
    }
    UnitIdentity& id = options.identity;
    id = *preset;
    // Changes the family alone; the other values of the preset stay until an option below replaces
    // them.
    if (line.family == "avr") {
        id.family = UnitFamily::Avr;
    } else if (line.family == "dspic") {
        id.family = UnitFamily::DsPic;
    } else if (line.family == "sh2") {
        id.family = UnitFamily::Sh2;
    } else if (!line.family.empty()) {
        return "unknown family \"" + line.family + "\"";
    }
    // The list is built in full before the loop runs, so the valid overrides are applied even when
    // one is bad, and the first problem in this order is reported.
    for (const std::string& problem :
         {Override(line.processorCode, "--processor", 255, id.processorCode),
          Override(line.processorSubcode, "--subcode", 255, id.processorSubcode),
          Override(line.deviceId, "--device-id", 0xFFFF, id.deviceId),
          Override(line.hwKey, "--hw-key", 0xFFFF, id.hwKey),
          Override(line.customerVersion, "--customer", 255, id.customerVersion),
          Override(line.bootloaderVersion, "--bl-version", 255, id.bootloaderVersion),
          Override(line.bootloaderPages, "--bl-pages", 255, id.bootloaderPages),
          Override(line.flashSize, "--flash-size", 0x1000000, id.flashSize),
          Override(line.eepromSize, "--eeprom-size", 0x100000, options.eepromSize)}) {
        if (!problem.empty()) {
            return problem;
        }
    }
    if (line.pageSize != 0) {
        id.pageSize = line.pageSize;
    }
    // The given bytes replace the preset's whole list and are not merged into it.
    if (!line.fuses.empty() && !ParseHexBytes(line.fuses, id.fuses)) {
        return "bad fuse bytes \"" + line.fuses + "\"";
    }
    id.headAnswerBytes = line.headAnswerBytes;
    // Checked only after the overrides, because a value that suits the preset may not suit another
    // family or page size.
    if (std::string problem = CheckUnitIdentity(id); !problem.empty()) {
        return problem;
    }
    long key = options.scrambleKey;
    if (!ParseNumber(line.scrambleKey, 255, key)) {
        return "bad scramble key \"" + line.scrambleKey + "\"";
    }
    options.scrambleKey = static_cast<std::uint8_t>(key);
    options.pace = line.pace;
    // A negative time means "not given": 4.5 ms with --pace, otherwise 0. An explicit 0 is kept
    // even with --pace. Microseconds preserve the fraction, so 4.5 ms becomes 4500.
    const double pageMs = line.pageTimeMs >= 0 ? line.pageTimeMs : (line.pace ? 4.5 : 0.0);
    options.pageProgramTime = std::chrono::microseconds(static_cast<long>(pageMs * 1000));
    options.announceDuration = std::chrono::milliseconds(line.announceMs);
    // An interval of 0 or less is raised to 1 ms, so there is always some time between
    // announcement bytes.
    options.announceInterval = std::chrono::milliseconds(std::max(line.announceIntervalMs, 1));
    options.shortBufferReads = line.shortBufferReads;
    options.dsPicPhantomReadsZero = line.phantomZero;
    options.checkLineRate = line.checkRate;
    options.highestRate = line.highestRate;
    for (const std::string& text : line.faults) {
        // A fresh fault for each text, so that no delay, index or garbage is carried over from the
        // one before.
        SimulatedUnit::Fault fault;
        if (std::string problem = ParseFault(text, fault); !problem.empty()) {
            return problem;
        }
        faults.push_back(fault);
    }
    for (const std::string& text : line.readbackWrong) {
        long address = 0;
        if (!ParseNumber(text, 0xFFFFFF, address)) {
            return "bad page address \"" + text + "\"";
        }
        wrongPages.push_back(static_cast<std::uint32_t>(address));
    }
    return {};
}

} // namespace tarnwick::unitsim
