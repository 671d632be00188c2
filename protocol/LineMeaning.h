#pragma once

// The radio protocol, in standard C++: what goes on the line and what comes back.
//
// OutputCommand.h   the command for output n
//   outputFromCaption  n from a button's caption ("OUT3")
//   commandText, commandLine, echoLine  the command's text, with its line end, and the module's echo
// LineAssembler.h   received bytes into lines, cut at the line bound
//   LineAssembler::push  one byte; the line it completes, if any
//   trimControls    a line without the control characters around it
// LogText.h         logText: a received line as the log shows it, one character a byte
// AnswerBack.h      the answer-back's tag and decoding
//   decodeAnswerBack  the on/off states a line names
//   hasAnswerBackTag  whether a line is the unit's answer at all
//   hexDigitValue   one hexadecimal digit, either case (the simulator reads commands with it)
// LineMeaning.h     (this file) what a received line says
//   meaningOf       velkast-ctl's one rule: reply, refusal, answer-back, echo, cut, other
//   windowOutputStates  the window's own rule: every line that ended at LF, by its last characters
// SwitchExchange.h  SwitchExchange: commands, replies, answer-backs and time-outs in; what each
//                   output's state may be said to be out (its own map is at its top)
// Outcome.h         Outcome: what a press, a port or a call came to, one set up to velkast-ctl's exit
// Bounds.h          maxLineLength, maxLogLines, maxLogCharacters
// IntegerPower.h    integerPower: 2 to the power n-1 for output n's bit

#include "AnswerBack.h"
#include "LineAssembler.h"

#include <cstdint>

namespace velkast::protocol {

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
