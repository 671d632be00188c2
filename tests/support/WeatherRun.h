#pragma once

// serve in random radio weather, checked against the unit's own history: velkast-sim with --weather and
// --history on a pseudo-terminal, serve's station (serve-witness) on a mosquitto of its own, and random
// set messages (ON, OFF, TOGGLE and JSON, in bursts to one output and to several), or calls at a pace as
// Home Assistant's users make them (`callsPerSecond`). Every state the
// station published, in B/output/N, B/state or a response, is held against what the unit held at that
// moment; at the end, so is what the broker keeps. With `modbus`, the same station serves Modbus TCP too
// and a client of the test's own reads and writes coils at random meanwhile (ModbusRandomClient.h):
// every state a reply gives is held against the history as well. For the property test and the soak.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velkast::test {

struct WeatherRunOptions {
    std::uint32_t seed = 1;
    std::string rates; // velkast-sim's --weather-rates; empty: its defaults
    int commands = 40;
    std::chrono::seconds longest{0}; // the run ends after this many commands or this long (0: no bound)
    std::chrono::milliseconds timeout{500};
    int retries = 1;
    bool modbus = false;
    // Above 0: in place of the bursts, calls as Home Assistant's users make them, at this many a second
    // on average (the gaps drawn from the seed): each an ON or OFF with a transaction to a random output,
    // none waiting for another's response.
    double callsPerSecond = 0;
    // The serve-witness to run; empty: the one this build made.
    std::string witness;
};

struct ModbusTally {
    int replies = 0;         // replies received, exceptions too
    int exceptions = 0;      // of them, exceptions
    int checked = 0;         // replies that said states, each held against the history
    int states = 0;          // states they said
    int wrong = 0;           // of them, ones the unit did not hold at any moment from request to reply
    int torn = 0;            // replies whose states, each held, were never all held at one moment
    int confirmedWrites = 0; // writes answered normally
    int coilReads = 0;       // coil reads that succeeded
};

struct WeatherTally {
    int commands = 0;     // set messages published
    int confirmed = 0;    // responses with a confirmed state
    int said = 0;         // states published, each held against the history
    int wrong = 0;        // of them, ones the unit did not hold then
    int quietOutputs = 0; // outputs looked at when no command was waiting
    int quietUnknown = 0; // of them, None
    ModbusTally modbus;
    double seconds = 0;
};

struct WeatherRunResult {
    WeatherTally tally;
    // For each wrong state: what was said, the seed, and the shortest timeline around it.
    std::vector<std::string> wrongs;
    // The same for each Modbus reply that said a state the unit did not hold, or states it never held
    // together.
    std::vector<std::string> modbusWrongs;
    // Anything that kept the run from its end (no response, a process that did not start).
    std::string trouble;
    // serve's resident memory once started and at the end, in kB.
    long startKb = 0;
    long endKb = 0;
    // The responses by reason ("done" for a confirmed state).
    std::map<std::string, int> reasons;
    // With callsPerSecond: each call's time from just before its publishing to its response's arrival,
    // in ms, for the calls that got one.
    std::vector<double> callMs;
};

WeatherRunResult runServeInWeather(const WeatherRunOptions& options);

// What the unit held: the times its outputs changed, from velkast-sim's history.
class UnitHistory {
public:
    explicit UnitHistory(const std::string& text);
    // Output n's state at `micros` on the steady clock.
    bool isOn(int output, long long micros) const;
    // Every mask the outputs had from `from` to `to`: the one at `from` and each one after it.
    std::vector<int> masksBetween(long long from, long long to) const;
    // The history's lines from `from` to `to`, for a timeline.
    std::vector<std::pair<long long, std::string>> between(long long from, long long to) const;
    // When the latest commands for output n, as the unit saw them, came before `micros`.
    std::vector<long long> commandsBefore(int output, long long micros) const;

private:
    int maskAt(long long micros) const;

    std::vector<std::pair<long long, int>> masks_; // the outputs from each time on
    std::vector<std::pair<long long, std::string>> lines_;
};

} // namespace velkast::test
