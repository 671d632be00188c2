// The switch exchange against a modelled radio and unit in random weather: a client that sends one
// command at a time and waits for its verdict, as press, set and serve do. After every event, each
// state the exchange may say, and each confirmation, must be what the unit holds then.
#include "AnswerBackLine.h"
#include "OutputCommand.h"
#include "SwitchExchange.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>

using namespace velkast::protocol;
using std::chrono::milliseconds;

namespace {

// Per command, the chance of each way the radio misbehaves.
struct Weather {
    const char* name;
    double refuse = 0, miss = 0, drop = 0, late = 0, repeat = 0, echo = 0, lie = 0;
};

void PrintTo(const Weather& w, std::ostream* out)
{
    *out << w.name;
}

// Lines to come, in time order; those due at the same time keep their order.
using Arrivals = std::multimap<int, Line>;

std::string maskText(int mask)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[mask >> 4], digits[mask & 0xF]};
}

Line answerBack(bool on, int mask)
{
    return Line{velkast::test::answerBackText(on ? "00" : "04", maskText(mask)), LineEnd::Lf};
}

class Radio {
public:
    Radio(const Weather& weather, std::uint32_t seed) : weather_(weather), random_(seed) {}

    // A command written at `at`: the module's reply and the unit's answer-backs join `arrivals`.
    void command(int output, int at, Arrivals& arrivals, std::ostringstream& story)
    {
        if (chance(weather_.echo))
            arrivals.emplace(at + 2, Line{commandText(output), LineEnd::Lf});
        if (chance(weather_.refuse)) {
            arrivals.emplace(at + 5, Line{"NG", LineEnd::Lf});
            story << at << " NG " << output << "\n";
            return;
        }
        arrivals.emplace(at + 5, Line{"OK", LineEnd::Lf});
        if (chance(weather_.miss)) {
            story << at << " missed " << output << "\n";
            return;
        }
        const int bit = 1 << (output - 1);
        unit_ ^= bit;
        const bool on = (unit_ & bit) != 0;
        story << at << " acted " << output << (on ? " on" : " off") << "\n";
        if (chance(weather_.drop))
            return;
        // In the order sent: a late one holds up those behind it.
        int due = std::max(at + 50, lastDue_);
        Line line = answerBack(on, bit);
        if (chance(weather_.late)) {
            due = std::max(at + std::uniform_int_distribution<int>(500, 3000)(random_), lastDue_);
        } else if (lastDue_ <= at && chance(weather_.lie)) {
            // Names other outputs only, at the usual delay.
            int mask = std::uniform_int_distribution<int>(1, 255)(random_) & ~bit;
            if (mask == 0)
                mask = bit == 1 ? 2 : 1;
            line = answerBack(chance(0.5), mask);
        }
        arrivals.emplace(due, line);
        story << due << " due " << line.text.substr(line.text.size() - 5) << "\n";
        lastDue_ = due;
        if (chance(weather_.repeat)) {
            for (int copies = std::uniform_int_distribution<int>(1, 2)(random_); copies > 0; --copies) {
                lastDue_ += std::uniform_int_distribution<int>(20, 60)(random_);
                arrivals.emplace(lastDue_, line);
            }
        }
    }

    bool isOn(int output) const { return (unit_ >> (output - 1) & 1) != 0; }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    std::mt19937& random() { return random_; }

private:
    Weather weather_;
    std::mt19937 random_;
    int unit_ = 0;
    int lastDue_ = 0;
};

const Weather weathers[] = {
    {"Clear"},
    {"Refusing", 0.3},
    {"Missing", 0, 0.2},
    {"Dropping", 0, 0, 0.3},
    {"Late", 0, 0, 0, 0.2},
    {"Repeating", 0, 0, 0, 0, 0.4},
    {"Echoing", 0, 0, 0, 0, 0, 0.5},
    {"Lying", 0, 0, 0, 0, 0, 0, 0.2},
    {"AllTogether", 0.05, 0.05, 0.08, 0.08, 0.1, 0.1, 0.05},
};

class ExchangeInWeather : public ::testing::TestWithParam<std::tuple<Weather, std::uint32_t>> {};

TEST_P(ExchangeInWeather, SaysOnlyWhatTheUnitHolds)
{
    const Weather& weather = std::get<0>(GetParam());
    const std::uint32_t seed = std::get<1>(GetParam());
    Radio radio(weather, seed);
    SwitchExchange exchange(Times{milliseconds(1000), milliseconds(2000)});
    Arrivals arrivals;
    std::ostringstream story;
    int now = 0;
    int confirmed = 0;
    const auto check = [&](const char* when) {
        for (int n = 1; n <= outputCount; ++n) {
            if (const auto said = exchange.state(n)) {
                ASSERT_EQ(*said, radio.isOn(n))
                    << "output " << n << " " << when << " at " << now << " ms, seed " << seed << "\n"
                    << story.str();
            }
        }
    };
    // Time passes to `until`, the lines due by then arriving.
    const auto passTo = [&](int until) {
        while (!arrivals.empty() && arrivals.begin()->first <= until) {
            now = std::max(now, arrivals.begin()->first);
            const Line line = arrivals.begin()->second;
            arrivals.erase(arrivals.begin());
            exchange.lineReceived(line, milliseconds(now));
            check("after a line");
        }
        now = std::max(now, until);
        exchange.timePassed(milliseconds(now));
    };
    for (int i = 0; i < 1500 && !HasFatalFailure(); ++i) {
        const int output = std::uniform_int_distribution<int>(1, 3)(radio.random());
        for (int attempt = 0; attempt < 2; ++attempt) {
            exchange.commandSent(output, milliseconds(now));
            radio.command(output, now, arrivals, story);
            check("after a command");
            while (exchange.verdict(output) == Outcome::Waiting && !exchange.mayResend(output) &&
                   !HasFatalFailure())
                passTo(int(exchange.nextDeadline().value().count() / 1000));
            if (!exchange.mayResend(output))
                break;
        }
        if (exchange.verdict(output) == Outcome::Confirmed) {
            ASSERT_EQ(exchange.on(output), radio.isOn(output)) << "seed " << seed << "\n" << story.str();
            ++confirmed;
        }
        // Sometimes a pause, in which late lines come with no command waiting.
        passTo(now + (radio.chance(0.2) ? 4000 : 1));
    }
    RecordProperty("confirmed", confirmed);
    if (weather.refuse + weather.miss + weather.drop + weather.late + weather.lie == 0) {
        EXPECT_GT(confirmed, 1400) << "a radio that only repeats or echoes confirms every command";
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ExchangeInWeather,
                         ::testing::Combine(::testing::ValuesIn(weathers), ::testing::Values(1u, 2u, 3u)),
                         [](const auto& c) {
                             return std::string(std::get<0>(c.param).name) + "_" +
                                    std::to_string(std::get<1>(c.param));
                         });

} // namespace
