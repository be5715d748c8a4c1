#pragma once

#include <cstdint>
#include <filesystem>

namespace tarnwick {

// Marker files in the station folder (tarnwick::StationFolder()).
inline constexpr const char* kTestModeMarkerName = "test_wendol.txt";
inline constexpr const char* kNonVerifyMarkerName = "Test_Wendol_zut.txt";

// Results of the test-mode check besides a station number 1 to 249.
inline constexpr std::uint8_t kTestModeOff = 0;
inline constexpr std::uint8_t kTestModeNoStation = 250;
inline constexpr std::uint8_t kTestModeStationOutOfRange = 251;

// The test-mode result of the station: 0 off, 1 to 249 on with that station number,
// 250 on without a number, 251 on with a number out of range. Reads the marker file
// each time; nothing else happens.
std::uint8_t TestStationNumber();

// The same for a given marker file.
std::uint8_t TestStationNumberOfFile(const std::filesystem::path& markerFile);

// True when the station folder holds the non-verify marker: uploads then skip the
// verify phase.
bool NonVerifyMarkerPresent();

} // namespace tarnwick
