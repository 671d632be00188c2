#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace velkast::protocol {

// 7 bytes in hexadecimal; every command carries it and the remote unit's
// answer-back repeats it.
inline constexpr std::string_view answerBackTag = "54454C564F5251";

inline constexpr int outputCount = 8;

enum class IndicatorChange : std::uint8_t { Unchanged, Lime, White };

// Element n-1 is the change for output n.
using IndicatorChanges = std::array<IndicatorChange, outputCount>;

// Decodes a received line (as logged, commas and all). Lines that are not an
// answer-back, or whose status and mask do not follow the tag, change nothing.
IndicatorChanges decodeAnswerBack(std::string_view line);

// Whether a line has the answer-back tag in it (commas ignored), whatever follows: such a line is
// the remote unit's answer, even when its states cannot be decoded.
bool hasAnswerBackTag(std::string_view line);

} // namespace velkast::protocol
