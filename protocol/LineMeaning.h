#pragma once

#include "AnswerBack.h"
#include "LineAssembler.h"

#include <cstdint>

namespace velkast::protocol {

// meaningOf  what a received line says about the module and the unit: velkast-ctl's one rule
// windowOutputStates  the window's own rule: every line that ended at LF, by its last characters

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

// The window shows the states of every line that ended at LF, echo and rest of a cut line
// included; a line cut at the bound names no output.
OutputStates windowOutputStates(const Line& line);

} // namespace velkast::protocol
