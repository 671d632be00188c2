#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velkast::protocol {

// 7 bytes in hexadecimal; every command carries it and the remote unit's
// answer-back repeats it.
inline constexpr std::string_view answerBackTag = "54454C564F5251";

inline constexpr int outputCount = 8;

// Per output (element n-1 for output n): on, off, or not named.
using OutputStates = std::array<std::optional<bool>, outputCount>;

// Decodes a received line (as logged, commas and all). Lines that are not an
// answer-back, or whose status and mask do not follow the tag, name no output.
OutputStates decodeAnswerBack(std::string_view line);

// The value of one hexadecimal digit of either case, as the answer-back's mask and a command's data
// are written; nothing for any other character.
std::optional<int> hexDigitValue(char c);

// Whether a line has the answer-back tag in it (commas ignored), whatever follows: such a line is
// the remote unit's answer, even when its states cannot be decoded.
bool hasAnswerBackTag(std::string_view line);

} // namespace velkast::protocol
