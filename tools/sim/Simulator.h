#pragma once

// velkast-sim: the radio module and the remote unit on a pseudo-terminal. main.cpp wires these:
//
// Simulator.h    Simulator: the poll loop that reads commands, answers, sends answer-backs when due
//   run            serves until a stop request; false when the link could not come back
// RadioModule.h  the module and the unit, no I/O
//   LineReader::feed  the serial bytes as lines, overlong ones cut
//   RadioModule::onLine  what the module and the unit do with one line: reply, answer-back, outputs
//   parseTxda, unitMask, answerBackLine, hexByte  the command's bytes in, the answer-back out
// Weather.h      Weather: the faults of real radios mixed at random from a seed
//   parseRates     the --weather-rates list
//   onLine, takeDue, nextDue  one command's fate; the answer-backs due by now
// Options.h      parseOptions: the command line (getopt_long), with its usage
// Terminal.h     openTerminal, placeLink, removeLink: the pseudo-terminal and the link to it
// StateFile.h    writeState: the unit's outputs in a file, replaced in one step
// History.h      History: what the unit received and held, with monotonic times
// UniqueFd.h     UniqueFd: a descriptor's owner
// Fail.h         fail: a failed call on stderr, with errno's text

#include "History.h"
#include "Options.h"
#include "RadioModule.h"
#include "Terminal.h"
#include "UniqueFd.h"
#include "Weather.h"

#include <chrono>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace velkast::sim {

// The module on its terminal: one poll loop that reads the client's lines, answers them, sends the
// answer-backs when they fall due, at the line's pace if asked, and takes the link away and back when
// the weather says so.
class Simulator {
public:
    using Clock = std::chrono::steady_clock;

    // `record` is the --record file, if any; `history` may keep nothing.
    Simulator(const Options& options, Terminal terminal, UniqueFd record, History& history);

    // Serves until `stopRequests` becomes readable. False if the module could not come back after going
    // away.
    bool run(int stopRequests);

    // The terminal LINK points at; its master is closed while the link is away.
    const Terminal& terminal() const { return terminal_; }

private:
    struct Pending {
        Clock::time_point due;
        std::string line;
    };

    void readInput();
    void onLine(const std::string& line);
    void schedule(Clock::time_point due, const std::string& line);
    void send(std::string_view reply);
    void deliver(std::string& answerBack);
    void deliverDue(Clock::time_point now);
    void flushOutput(Clock::time_point now);
    void hangUp();
    void goAway(Clock::time_point now);
    bool comeBack(Clock::time_point now);
    int pollTimeout(Clock::time_point now) const;

    const Options& options_;
    Terminal terminal_;
    UniqueFd record_;
    History& history_;
    std::mt19937 rng_;
    LineReader reader_;
    RadioModule module_;
    std::optional<Weather> weather_;  // has its own module and answer-backs
    std::deque<Pending> answerBacks_; // in due order
    bool firstAnswerBack_ = true;     // the one --late applies to
    std::string output_;
    Clock::time_point nextByteAt_{};
    bool waitingToWrite_ = false;
    // Whether the program on the other side has the port open. While it does
    // not, whatever the module sends is lost, as on a real line.
    bool connected_ = false;
    Clock::time_point nextReopenCheck_{};
    // The weather takes the link away once the reply ahead has gone out, and
    // brings it back on a new terminal.
    std::optional<std::chrono::milliseconds> goingAway_;
    std::optional<Clock::time_point> goAwayAt_;
    std::optional<Clock::time_point> goneUntil_;
};

} // namespace velkast::sim
