#pragma once

#include "LineAssembler.h"
#include "LineMeaning.h"
#include "Outcome.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace velkast::protocol {

// commandSent   a command line for an output was written
// lineReceived  a line came: replies, answer-backs and the rest, applied by the rules below
// timePassed    deadlines fall due
// verdict, on, answeredAt, mayResend  what the output's latest command came to
// state         what may be said of an output now, whatever it was last commanded
// inFlight      whether a command still awaits its answer-back
// nextDeadline  when to look again
//
// An account of an output is one way the radio may have gone that fits everything received: which
// command the answer-back received last for the output came from (none of this exchange's, at first),
// and so the state the unit held once it had acted on that. The exchange keeps every such account, and
// says a state only when all of them give it.
//
// What the rules come to, case by case: the timeline tables (timeLines, sayCases) in
// tests/protocol/SwitchExchangeTest.cpp, each row a run of commands, lines and time, and what may be
// said after it.

// Time on one steady clock, from any fixed start; fine enough for a round trip's tenths of a
// millisecond.
using ExchangeTime = std::chrono::microseconds;

// What a received line did in the exchange, for the record.
enum class LineUse : std::uint8_t {
    Reply,       // a reply of the module's, to the oldest command awaiting one
    StrayReply,  // a reply when no command awaited one
    Counted,     // an answer-back that told something of an output it names
    NotCounted,  // an answer-back that told nothing: named only outputs left alone while a command
                 // for another awaits its answer-back, or only repeated what was known
    Undecodable, // an answer-back that names no output
    Ignored,     // an echo, a line not sent whole, any other line
};

struct Times {
    // The module replies to a command line within this, or never took it.
    ExchangeTime reply = std::chrono::milliseconds(1000);
    // The unit's answer-back follows a command within this, or the command's verdict is given
    // without it.
    ExchangeTime answer = std::chrono::milliseconds(2000);
    // No answer-back comes later than this after its command (never less than `answer`): the longest
    // a radio is taken to hold a frame back.
    ExchangeTime forget = std::chrono::seconds(10);
    // A radio that repeats a frame sends the copies within this of the first.
    ExchangeTime repeat = std::chrono::seconds(1);
};

// The model of switching outputs by radio: the commands sent, the module's replies and the unit's
// answer-backs in, with the times they were written or received; what may be said of each output
// out. What the radio is taken to do:
// - The module replies to command lines in the order it received them: "OK" when it sent the
//   command over the air, "NG" when it did not. A command with no reply within the reply time never
//   reached it, unless a reply that comes later, when no command awaits one, or an answer-back that
//   only it can explain shows that it did.
// - The unit toggles an output for each command for it that reaches it, and answers with the
//   output's new state. A command the module sent may still miss the unit.
// - Answer-backs may be lost, repeated or late (up to the forget time), but they come in the order the
//   unit sent them, a repeat right after the one it repeats (within the repeat time).
// - An answer-back may wrongly name outputs other than the one a command awaits; what it says of the
//   awaited output is the unit's.
// Everything else is worked out from these alone: for each output, every account of which commands
// reached the unit and which answer-back came from which command that fits what was received is
// kept, and a state is said only when every one of them gives it. So an answer-back confirms a
// command only when it cannot be a repeat or a late answer to an earlier one, and an output whose
// state depends on a command that may have missed the unit is unknown. There is no sequence number to
// do better.
// An answer-back for an output that no command awaits while a command for another does, is logged and
// moves nothing: a late one, a repeat, or a wrong one cannot be told apart there. When no command
// awaits one, it moves the states it names: one that fits no account (a command of another program,
// or older than the forget time) is taken as the unit's word.
class SwitchExchange {
public:
    explicit SwitchExchange(Times times);

    void commandSent(int output, ExchangeTime at);
    // For every line received, whole or not, in order.
    LineUse lineReceived(const Line& line, ExchangeTime at);
    // Time passing with nothing received: deadlines fall due.
    void timePassed(ExchangeTime now);

    // What the output's latest command came to: Waiting, Confirmed, Refused, NoAnswerBack, StateUnknown
    // or Undecodable (Waiting before any).
    Outcome verdict(int output) const;
    // The state the answer-back that confirmed the output's latest command gives.
    bool on(int output) const;
    // When that answer-back arrived.
    ExchangeTime answeredAt(int output) const;
    // Whether the output's latest command may be sent again without pressing twice: the module
    // refused it or never replied, and no answer-back may be its own.
    bool mayResend(int output) const;
    // The output's state, when every account of the radio agrees on it; nothing otherwise.
    std::optional<bool> state(int output) const;
    // Whether the latest command for some output still awaits its verdict.
    bool inFlight() const;
    // The next time at which a verdict may change by time alone.
    std::optional<ExchangeTime> nextDeadline() const;

private:
    enum class Reply : std::uint8_t { Awaited, Taken, Refused, None };
    struct Command {
        std::uint64_t number; // from 1, in the order written
        int output;
        ExchangeTime sentAt;
        Reply reply = Reply::Awaited;
        bool maybeAnswered = false; // an answer-back that may be its own came
        bool undecodable = false;   // an undecodable answer-back came while it waited
        ExchangeTime answeredAt{};
    };
    // One account of an output (see the top): the answer-back received last for it came from command
    // `after` (0: none of this exchange's), and the unit held `on` once it had acted on that.
    struct Account {
        std::uint64_t after = 0;
        bool on = false;
        bool loose = false; // a command after `after`, forgotten since, may have reached the unit
        ExchangeTime copiesUntil = ExchangeTime::min(); // a copy of that answer-back may come until then
        bool taken = false; // that answer-back fitted no account and was taken as the unit's word
        bool operator==(const Account&) const = default;
    };
    using Accounts = std::vector<Account>;

    // The output's latest command; none before the first.
    Command* latest(int output);
    const Command* latest(int output) const;
    bool inFlight(int output) const;
    // Whether a command may have reached the unit: it was not refused, nor left without a reply.
    static bool mayHaveActed(const Command& command);
    bool looseAfter(const Account& account, std::uint64_t before, int output) const;
    LineUse reply(bool taken);
    void wentOut(Command& command);
    LineUse answerBack(const OutputStates& states, ExchangeTime at);
    // The accounts after an answer-back of state `on` for the output; empty when none fits.
    Accounts afterAnswerBack(int output, bool on, ExchangeTime at);
    void forget(ExchangeTime at);

    Times times_;
    ExchangeTime now_{};
    std::uint64_t written_ = 0;
    // In the order written, while an answer-back may still come, and each output's latest.
    std::deque<Command> commands_;
    std::array<Accounts, outputCount> accounts_;
};

} // namespace velkast::protocol
