#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick::fuzz {

// A unit's answers as one fuzz input holds them: each a 16-bit little-endian length and
// that many bytes, in the order the link sends what they answer.
using TAnswers = std::vector<std::uint8_t>;

void AppendAnswer(TAnswers& answers, std::span<const std::uint8_t> answer);
// The next answer of the input (cut at the input's end); nothing when none is left.
std::optional<std::span<const std::uint8_t>> TakeAnswer(std::span<const std::uint8_t>& answers);

// What the unit puts on the line for what the link just sent (a frame or a single byte);
// nothing when the unit has no more to say.
using TUnitAnswer =
    std::function<std::optional<std::vector<std::uint8_t>>(std::span<const std::uint8_t> sent)>;

// The link reading a unit over the in-memory transport, as the worker meets one: the
// answer to the announcement (0xBF), the open command, the head read and, when that
// succeeds, the unit information texts, a block read, a page checksum, a byte load and a
// ping. The link waits no time for an answer that is not there. True when the head was read.
bool RunLinkAgainst(const TUnitAnswer& unit);

} // namespace tarnwick::fuzz
