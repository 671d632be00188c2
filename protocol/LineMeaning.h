#pragma once

#include "AnswerBack.h"
#include "LineAssembler.h"

#include <array>
#include <cstdint>
#include <optional>

namespace velkast::protocol {

// meaningOf  what a received line says about the module and the unit: velkast-ctl's one rule
// windowIndicatorChanges  the window's own rule: every line that ended at LF, by its last characters

// Per output (element n-1 for output n): on, off, or not named.
using OutputStates = std::array<std::optional<bool>, outputCount>;

enum class LineKind : std::uint8_t {
    Taken,       // the module's "OK": it sent a command over the air
    Refused,     // the module's "NG": it sent nothing
    AnswerBack,  // the remote unit's answer-back, naming one or more outputs
    Undecodable, // carries the tag, but names no output
    Echo,        // the module's echo of a command line: it begins with the command word
    NotWhole,    // cut at the line bound, or the rest of a longer line: the peer never sent it whole
    Other,
};

struct LineMeaning {
    LineKind kind = LineKind::Other;
    OutputStates states{}; // for an answer-back: the states it names
};

// Only a line that ended at LF and is no rest of a longer one is whole, and only a whole line can
// be a reply or an answer-back. An echo carries the tag and ends in 00 and the mask, as an "on"
// would, so it is told by its beginning first. The module's replies may follow line noise on the
// same line, so a reply is recognised by how the line ends.
LineMeaning meaningOf(const Line& line);

// The window colours its indicators from every line that ended at LF, echo and rest of a cut line
// included; a line cut at the bound changes nothing.
IndicatorChanges windowIndicatorChanges(const Line& line);

} // namespace velkast::protocol
