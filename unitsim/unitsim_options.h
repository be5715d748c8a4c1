#pragma once

#include "unitsim/simulated_unit.h"

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tarnwick::unitsim {

// The command line of tarnwick-unitsim as given, before it becomes unit options.
struct UnitCommandLine {
    std::string preset = "atmega128";
    std::string family;
    std::string processorCode;
    std::string processorSubcode;
    std::string deviceId;
    std::string hwKey;
    std::string customerVersion;
    std::string bootloaderVersion;
    std::string bootloaderPages;
    std::string flashSize;
    int pageSize = 0;
    std::string fuses;
    int headAnswerBytes = 0;
    std::string scrambleKey;
    int comNumber = 0;
    std::string imageFile;
    bool pace = false;
    double pageTimeMs = -1;
    bool silent = false;
    int announceMs = 3000;
    int announceIntervalMs = 100;
    std::string eepromSize;
    bool shortBufferReads = false;
    bool phantomZero = false;
    bool checkRate = false;
    long highestRate = 0;
    bool log = false;
    std::vector<std::string> faults;
    std::vector<std::string> readbackWrong;
};

void AddUnitCommandLine(CLI::App& app, UnitCommandLine& line);

// Turns the command line into unit options and faults; returns an empty text on success.
std::string BuildUnitOptions(const UnitCommandLine& line, SimulatedUnit::Options& options,
                             std::vector<SimulatedUnit::Fault>& faults,
                             std::vector<std::uint32_t>& wrongPages);

// "KIND:CODE:OCCURRENCE[:ARG]", KIND one of corrupt, drop, nack, late, garbage, disappear,
// unheard; CODE a command code (0x68), "ping" or "any"; ARG the answer byte (corrupt, drop;
// "last" for the last byte), the delay in ms (late), hex bytes (garbage) or the number of
// answer bytes sent before the line closes (disappear).
std::string ParseFault(const std::string& text, SimulatedUnit::Fault& fault);

} // namespace tarnwick::unitsim
