/*
 * Finds the two-wire register addresses for a processor code by a front-to-back search of a
 * constant table, in which several codes share one row.
 */
#include "product/ee_registers.h"

#include <array>

namespace tarnwick {

namespace {

struct EeRegisterEntry {
    std::int32_t Code;
    EeRegisterRow Row;
};

constexpr EeRegisterRow Mega16Row{0x35, 0x20, 0x23, 0x56};
constexpr EeRegisterRow Mega128Row{0x35, 0x70, 0x73, 0x74};
constexpr EeRegisterRow Mega328Row{0x28, 0xB8, 0xBB, 0xBC};
constexpr EeRegisterRow Can128Row{0x2B, 0xB8, 0xBB, 0xBC};

constexpr std::array<EeRegisterEntry, 10> EeRegisters{{
    {4, Mega16Row},
    {5, Mega16Row},
    {6, Mega128Row},
    {7, Mega128Row},
    {134, Mega128Row},
    {135, Mega128Row},
    {21, Mega328Row},
    {39, Mega328Row},
    {22, Can128Row},
    {23, Can128Row},
}};

} // namespace

// The pointer leads into the constant table, so it stays valid for the whole run. Code 21 gives
// Mega328Row; code 8 is not listed and gives nullptr.
const EeRegisterRow* FindEeRegisters(std::int32_t eeProcessorCode) {
    for (const EeRegisterEntry& entry : EeRegisters) {
        if (entry.Code == eeProcessorCode) {
            return &entry.Row;
        }
    }
    return nullptr;
}

} // namespace tarnwick
