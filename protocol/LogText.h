#pragma once

#include <string>
#include <string_view>

namespace velkast::protocol {

// The text one received line shows in the log. Each byte is the character of the same code, as the
// single-byte (Latin-1) code page has it, except the two that the log takes as the end of a line,
// LF and CR (a lone CR inside a line would otherwise split it): they show as their control pictures,
// U+240A and U+240D. So one received line is always one log line. No other character of the code
// page breaks a line of the log: VT, FF, the separators 1C to 1E and NEL stay characters of the
// line there, so they show as they are.
std::u16string logText(std::string_view line);

} // namespace velkast::protocol
