#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

// The pieces from which the unit information texts are made.

// "BASIC", "ADVANCED", "ADVANCED REV", "ADVANCED HS", "ADVANCED REV HS" or "unknown".
const char* CommandSetName(int commandSet);

// The character shown for a customer version: '0'..'9' for 0..9, 'A'.. for 200 on.
// Versions 10 to 199 have no letter; they show '?'.
char CustomerLetter(int customerVersion);

// The AVR data sheets' protection mode numbers of two boot-lock bits and of the two
// lock bits (value 0..3).
int BootLockMode(int bits);
int LockBitMode(int bits);

// A byte's bits, high to low, as "0010_1110  " (two spaces after).
std::string BitText(std::uint8_t byte);

} // namespace tarnwick
