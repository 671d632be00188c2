#pragma once

#include <cstddef>

namespace velkast::protocol {

// A peer that never sends LF, or sends only long lines, must not grow the program without end.

// A partial line is completed as a line of its own once it reaches this many characters.
inline constexpr std::size_t maxLineLength = 4096;

// The log drops its oldest lines beyond either bound. 100 000 ordinary lines (under 80 characters)
// stay within the character bound; lines at the line bound are held to about 2 000.
inline constexpr std::size_t maxLogLines = 100'000;
inline constexpr std::size_t maxLogCharacters = 8'000'000;

} // namespace velkast::protocol
