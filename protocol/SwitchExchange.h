#pragma once

#include "AnswerBack.h"
#include "LineAssembler.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velkast::protocol {

// Time on one steady clock, from any fixed start; fine enough for a round trip's tenths of a
// millisecond.
using ExchangeTime = std::chrono::microseconds;

// What one received line is to a switch exchange.
enum class LineKind : std::uint8_t {
    Taken,       // the module's "OK": it sent a command over the air
    Refused,     // the module's "NG": it sent nothing
    AnswerBack,  // the remote unit's answer-back, naming one or more outputs
    Undecodable, // carries the tag, but names no output
    Echo,        // the module's echo of a command line: it begins with the command word
    NotWhole,    // cut at the line bound, or the rest of a longer line: the peer never sent it whole
    Other,
};

// Only a line that ended at LF and is no rest of a longer one is whole. The module's replies may
// follow line noise on the same line, so a reply is recognised by how the line ends.
LineKind classifyLine(const Line& line);

// What may be said of an output after its latest command.
enum class Verdict : std::uint8_t {
    Waiting,     // nothing yet
    Confirmed,   // an answer-back that can answer the latest command gives the state
    Refused,     // the module refused the latest command: the unit did not act
    Silent,      // neither a reply nor an answer-back came: as far as can be told, nothing was sent
    Unknown,     // the module took the command, and no answer-back that can answer it came in time
    Undecodable, // only an answer-back that names no output came in time: the unit did act
};

// What a received line did in the exchange, for the record.
enum class LineUse : std::uint8_t {
    Reply,       // a reply of the module's, to the oldest command awaiting one
    StrayReply,  // a reply when no command awaited one
    Counted,     // an answer-back that answered a command (see `confirmed`)
    NotCounted,  // an answer-back that can answer no command: a repeat, one that repeats the state
                 // counted before (so it may be a repeat), or one from before the first command
    Undecodable, // an answer-back that names no output
    Ignored,     // an echo, a line not sent whole, any other line
};

struct Times {
    // The module replies to a command line within this, or never took it.
    ExchangeTime reply = std::chrono::milliseconds(1000);
    // The unit's answer-back follows a command within this.
    ExchangeTime answer = std::chrono::milliseconds(2000);
    // A command may still be answered this long after it was written (never less than `answer`);
    // then it is forgotten, so that an exchange that lasts keeps a bounded record, and a command
    // that never got its answer-back does not claim every later one.
    ExchangeTime forget = std::chrono::seconds(10);
};

// The model of switching outputs by radio: the commands sent, the module's replies and the unit's
// answer-backs in, with the times they were written or received; what may be said of each output
// out. It keeps these rules:
// - The module replies to command lines in the order it received them ("OK" or "NG"). A command
//   with no reply within the reply time never reached the module; a reply that comes later, when no
//   command awaits one, shows that the oldest such command did after all.
// - An answer-back for output n answers the oldest command for n that was written before it
//   arrived, was not refused, reached the module (its "OK" may come before or after the
//   answer-back) and is not answered yet. It confirms the state only when that is n's latest
//   command; one for an earlier command confirms nothing, and one that finds no such command (a
//   repeat) confirms nothing.
// - There is no sequence number, so a repeat that arrives after the next command for the same output
//   looks like that command's answer. On the safe side, a later command for an output is confirmed
//   only by an answer-back whose state differs from the one counted before it: the unit toggles the
//   output, so its real answer differs, and a repeat never does. A unit that reports the same state
//   twice in a row gets "unknown", never a state it may not have.
// - An undecodable answer-back shows that the unit acted, but not for which output.
// - Commands written longer than the forget time before a new one are forgotten: an answer-back later
//   than that is a stranger to the exchange.
class SwitchExchange {
public:
    explicit SwitchExchange(Times times);

    void commandSent(int output, ExchangeTime at);
    // For every line received, whole or not, in order.
    LineUse lineReceived(const Line& line, ExchangeTime at);
    // Time passing with nothing received: deadlines fall due.
    void timePassed(ExchangeTime now);

    Verdict verdict(int output) const;
    // The state the latest answer-back counted for the output's latest command gives.
    bool on(int output) const;
    // When that answer-back arrived.
    ExchangeTime answeredAt(int output) const;
    // Whether the output's latest command may be sent again without pressing twice: the module
    // refused it or never replied, and no answer-back came for it.
    bool mayResend(int output) const;
    // The next time at which a verdict may change by time alone.
    std::optional<ExchangeTime> nextDeadline() const;

private:
    enum class Reply : std::uint8_t { Awaited, Taken, Refused, None };
    struct Command {
        int output;
        ExchangeTime sentAt;
        Reply reply = Reply::Awaited;
        bool answered = false;
        bool confirmed = false; // answered by an answer-back that confirms its state
        bool on = false;
        ExchangeTime answeredAt{};
        bool undecodable = false; // an undecodable answer-back came while it waited
    };

    Command* latestCommand(int output);
    const Command* latest(int output) const;
    LineUse reply(bool taken);
    LineUse answerBack(const IndicatorChanges& changes, ExchangeTime at);

    Times times_;
    ExchangeTime now_{};
    std::vector<Command> commands_; // in the order written
    // Per output: the state of the answer-back counted last, if any.
    std::array<std::optional<bool>, outputCount> lastCounted_{};
};

} // namespace velkast::protocol
