#pragma once

#include "BlockedTerminals.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velkast::test {

// velkast-sim could not be started, or did not become ready.
class SimulatorError : public std::runtime_error {
public:
    SimulatorError(const std::string& step, const std::string& detail)
        : std::runtime_error("velkast-sim: " + step + ": " + detail), step_(step), detail_(detail)
    {
    }

    const std::string& step() const { return step_; }     // what was being done
    const std::string& detail() const { return detail_; } // what the system or the simulator said

private:
    std::string step_;
    std::string detail_;
};

// The built velkast-sim as a child process, for the tests and the benchmarks: its standard output, and
// unless inherited its standard error, are read through pipes. It is ended and reaped whatever happens.
class SimulatorProcess {
public:
    enum class Errors { Captured, Inherited };

    // Generous: the sanitizer build is slow, and a passing test never waits this long.
    static constexpr std::chrono::milliseconds patience{5000};

    explicit SimulatorProcess(const std::vector<std::string>& arguments, Errors errors = Errors::Captured);
    // Asks it to end (SIGTERM, so that it removes its link) and kills it if it does not.
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // The one line it prints when it is ready, without the LF; empty if none came.
    std::string readyLine();
    // Waits for the ready line and throws SimulatorError unless it names `link`.
    void awaitReady(const std::string& link);

    // Everything it writes until it ends (or the patience runs out).
    std::string allOutput();
    std::string allErrors();
    // Waits until its standard error holds the text.
    bool waitForError(const std::string& text);

    // The wait status, or nothing if it did not end in time.
    std::optional<int> waitForExit(std::chrono::milliseconds wait = patience);
    std::optional<int> stop(int signal);

private:
    std::string readAll(int fd, std::string& pending);

    BlockedTerminals blocked_; // held while the simulator lives, so that its terminal gets a free name
    int out_ = -1;
    int err_ = -1;
    std::string outPending_;
    std::string errPending_;
    std::string errSeen_; // read by waitForError
    pid_t pid_ = -1;
};

} // namespace velkast::test
