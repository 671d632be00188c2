#pragma once

#include "RadioModule.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace velkast::sim {

// The ways the radio weather upsets one command, in the order they are drawn.
enum class Kind : std::size_t {
    Refuse,      // answered NG, not transmitted
    Miss,        // answered OK, never heard by the unit
    Drop,        // the unit acts, its answer-back is lost
    Late,        // the answer-back comes after a drawn delay
    Repeat,      // the answer-back comes 2 or 3 times
    Echo,        // the command line comes back before its reply
    OtherOutput, // the answer-back names another output
    WrongMask,   // the answer-back carries a mask without the commanded outputs
    Noise,       // random bytes before the reply
    Overlong,    // a junk line too long for a client, after the reply
    Gone,        // the link goes away for a while, after the reply
};

inline constexpr std::size_t kindCount = 11;
inline constexpr std::array<std::string_view, kindCount> kindNames = {
    "refuse",       "miss",       "drop",  "late",     "repeat", "echo",
    "other-output", "wrong-mask", "noise", "overlong", "gone",
};

// Probability per command of each kind, by Kind.
using Rates = std::array<double, kindCount>;

inline constexpr Rates defaultRates = {0.03, 0.03, 0.05, 0.05, 0.05, 0.03, 0.03, 0.03, 0.05, 0.02, 0.005};

// "kind=P,..." over defaultRates; a leading "none" sets every rate to 0 first. Nothing if malformed.
std::optional<Rates> parseRates(std::string_view list);

// The radio module under random weather. Every draw comes from one generator in a fixed order per
// command, and nothing drawn depends on time, so a seed and a sequence of commands give the same
// decisions every run.
class Weather {
public:
    using Clock = std::chrono::steady_clock;
    using Milliseconds = std::chrono::milliseconds;

    // No answer-back comes later than this after its command; a client's rules rely on it.
    static constexpr Milliseconds longest{9500};
    static constexpr Milliseconds longestLate{9000};
    static constexpr std::size_t overlongSize = 5000;

    struct Settings {
        Rates rates = defaultRates;
        Milliseconds delay{50}; // the usual answer-back delay
        Milliseconds lateMin{500};
        Milliseconds lateMax{3000};
    };

    // What one command drew, whether or not it comes to apply.
    struct Draw {
        std::array<bool, kindCount> kinds{};
        Milliseconds late{};
        std::vector<Milliseconds> copyGaps; // one per copy, from the line before it
        std::uint8_t otherOutput = 0;       // a mask naming one output
        std::uint8_t otherStatus = 0;
        std::uint8_t wrongMask = 0;
        std::uint8_t wrongStatus = 0;
        std::string noise;
        std::string junk; // the overlong line before its answer-back tail
        Milliseconds gone{};

        bool has(Kind kind) const { return kinds[static_cast<std::size_t>(kind)]; }
    };

    struct Outcome {
        // Its reply holds the noise and the echo; its answer-back is the real one, whatever the weather
        // did with it: what is sent is queued.
        RadioModule::Response response;
        std::string overlong; // sent after the reply; empty when none
        std::optional<Milliseconds> gone;
    };

    struct Pending {
        Clock::time_point due;
        std::string line;
        Clock::time_point commanded; // when its command came
    };

    Weather(const Settings& settings, std::uint32_t seed) : settings_(settings), rng_(seed) {}

    Outcome onLine(std::string_view line, Clock::time_point now);

    // The answer-backs due by `now`, in the order they go out.
    std::vector<Pending> takeDue(Clock::time_point now);
    std::optional<Clock::time_point> nextDue() const;
    const std::deque<Pending>& queued() const { return queue_; }

    std::uint8_t outputs() const { return module_.outputs(); }

private:
    Draw draw(std::uint8_t commanded);
    double chance();
    std::uint32_t below(std::uint32_t n);
    Milliseconds between(Milliseconds low, Milliseconds high);
    void enqueue(Clock::time_point due, const std::string& line, Clock::time_point now);

    Settings settings_;
    std::mt19937 rng_;
    RadioModule module_;
    std::deque<Pending> queue_; // in due order, which is the order sent
};

} // namespace velkast::sim
