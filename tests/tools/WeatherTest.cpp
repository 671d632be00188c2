/*
 * Tests a simulated radio unit that answers commands over a line protocol while seeded random
 * faults disturb its replies and answer-backs. Time is never read from a real clock: each test
 * passes its own time points to onLine, which answers at once and queues answer-backs, and to
 * takeDue, which hands over the queued ones. A fault rate of 1 forces a kind of fault, so its
 * effect can be checked exactly, often against a plain RadioModule fed the same commands. Mixed
 * rates are used to check repeatability and ordering over long runs.
 */
#include "Weather.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using velkast::sim::Kind;
using velkast::sim::RadioModule;
using velkast::sim::Weather;
using namespace std::chrono_literals;
using Clock = Weather::Clock;
using std::chrono::milliseconds;

// Gives two uppercase digits with a leading zero kept, so 0x05 becomes "05". The fixed width
// matters because maskOf cuts out exactly two characters.
std::string hex(std::uint8_t byte)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[byte >> 4], digits[byte & 0x0F]};
}

// The mask fills the last two digits, one bit per output, so command(0x05) ends in "05" and
// toggles outputs 0x01 and 0x04 together.
std::string command(std::uint8_t mask)
{
    return "TXDA54454C564F5251000000" + hex(mask);
}

// The mask an answer-back line names: its last two digits before CR LF.
std::uint8_t maskOf(const std::string& line)
{
    // For a line ending in "7F\r\n", size - 4 points at the 7, giving 0x7F. A line shorter than
    // four characters makes the subtraction wrap, and substr then throws.
    return static_cast<std::uint8_t>(std::stoi(line.substr(line.size() - 4, 2), nullptr, 16));
}

// Builds settings from a rates text with a short, known range for late answer-backs; everything
// else, the normal delay included, keeps its default. The text must parse, since the optional is
// dereferenced unchecked.
Weather::Settings only(std::string_view rates)
{
    Weather::Settings settings;
    settings.rates = *velkast::sim::parseRates(rates);
    settings.lateMin = 100ms;
    settings.lateMax = 200ms;
    return settings;
}

TEST(WeatherTest, ParsesRates)
{
    const auto defaults = velkast::sim::defaultRates;
    for (std::size_t i = 0; i < defaults.size(); ++i) {
        // Gone has a tighter ceiling than the other kinds, 1% against 10%, while the floor of 0.5%
        // holds for all, so no default may be zero.
        const double most = static_cast<Kind>(i) == Kind::Gone ? 0.01 : 0.1;
        EXPECT_TRUE(defaults[i] >= 0.005 && defaults[i] <= most) << velkast::sim::kindNames[i];
    }
    auto lateOnly = velkast::sim::Rates{};
    lateOnly[static_cast<std::size_t>(Kind::Late)] = 0.3;
    // A list without "none" starts from the defaults and changes only the kinds it names. When a
    // kind is named twice the last value wins, so "gone=0.5,gone=0" ends at 0.
    auto changed = defaults;
    changed[static_cast<std::size_t>(Kind::OtherOutput)] = 1.0;
    changed[static_cast<std::size_t>(Kind::Gone)] = 0.0;
    EXPECT_EQ(velkast::sim::parseRates("none,late=0.3"), lateOnly);
    EXPECT_EQ(velkast::sim::parseRates("none"), velkast::sim::Rates{});
    EXPECT_EQ(velkast::sim::parseRates("other-output=1,gone=0.5,gone=0"), changed);
    // Rejected as a whole, never partly applied: missing or out-of-range values, trailing
    // characters, wrong case, unknown names, spaces, empty entries, and "none" anywhere but first.
    for (const char* bad : {"", "late", "late=", "late=1.5", "late=-0.1", "late=nan", "late=0.1x", "LATE=0.1",
                            "bogus=0.1", "late=0.1,none", "none,", ",late=0.1", "late = 0.1"}) {
        EXPECT_EQ(velkast::sim::parseRates(bad), std::nullopt) << bad;
    }
}

// Everything a run shows from outside, to compare two runs by.
std::vector<std::string> run(std::uint32_t seed, int commands)
{
    Weather::Settings settings;
    settings.rates.fill(0.3);
    Weather weather(settings, seed);
    const auto start = Clock::time_point{};
    std::vector<std::string> seen;
    for (int i = 0; i < commands; ++i) {
        const auto now = start + milliseconds(20 * i);
        // The % binds tighter than <<, so the commands walk through the eight outputs: i = 9 gives
        // 1 << 1, or 0x02.
        const auto outcome = weather.onLine(command(static_cast<std::uint8_t>(1 << i % 8)), now);
        // A missing gone time is written as -1, which keeps it distinct from a real duration of
        // zero. The outputs are read after the command, so a missed toggle shows too.
        seen.push_back(outcome.response.reply + "|" + outcome.overlong + "|" +
                       std::to_string(outcome.gone.value_or(-1ms).count()) + "|" + hex(weather.outputs()));
        for (const auto& pending : weather.takeDue(now)) {
            seen.push_back(std::to_string((pending.due - start).count()) + " " + pending.line);
        }
    }
    return seen;
}

TEST(WeatherTest, ASeedGivesTheSameDecisions)
{
    // The unequal pair guards against a seed that is ignored, which would let the equal pair pass
    // on its own.
    EXPECT_EQ(run(17, 300), run(17, 300));
    EXPECT_NE(run(17, 300), run(18, 300));
}

TEST(WeatherTest, EachKindAloneDoesWhatItSays)
{
    struct Case {
        const char* rates;
        bool acts;        // the unit toggles
        std::string ng;   // "NG" when refused, else "OK"
        std::size_t sent; // how many answer-backs are queued: 0, 1, or 9 for two or three
        // Whatever else the kind promises, given the reply, the real answer-back and the weather.
        std::function<void(const Weather::Outcome&, const std::string&, const Weather&, Clock::time_point)>
            more;
    };
    const Weather::Settings usual = only("none");
    // The returned lambda captures by copy because low and high are parameters that are gone by
    // the time the case runs.
    const auto queuedAt = [&](milliseconds low, milliseconds high) {
        return
            [=](const Weather::Outcome&, const std::string& real, const Weather& w, Clock::time_point now) {
                ASSERT_FALSE(w.queued().empty());
                EXPECT_EQ(w.queued().front().line, real);
                EXPECT_GE(w.queued().front().due - now, low);
                EXPECT_LE(w.queued().front().due - now, high);
            };
    };
    const auto nothingMore = [](const Weather::Outcome&, const std::string&, const Weather&,
                                Clock::time_point) {};
    const auto wrongOne = [&](bool single) {
        return
            [=](const Weather::Outcome&, const std::string& real, const Weather& w, Clock::time_point now) {
                const auto& line = w.queued().front().line;
                const auto mask = maskOf(line);
                const auto commanded = maskOf(real);
                EXPECT_EQ(w.queued().front().due - now, usual.delay);
                if (commanded == 0xFF) {
                    EXPECT_EQ(line, real); // no output left to name
                    return;
                }
                // A wrong answer-back must name at least one output, and none that was commanded.
                // For command 0x05, 0x02 would pass and 0x06 would fail because it shares 0x04.
                EXPECT_NE(mask, 0);
                EXPECT_EQ(mask & commanded, 0) << line;
                if (single) {
                    // Clearing the lowest set bit leaves zero only if one bit was set: 0x08 & 0x07
                    // is 0, but 0x0A & 0x09 is 0x08.
                    EXPECT_EQ(mask & (mask - 1), 0) << line;
                }
                // Counting back from the end: CR LF, two mask digits, one separator, then the two
                // status digits that start at size - 7.
                const auto status = line.substr(line.size() - 7, 2);
                EXPECT_TRUE(status == "00" || status == "04") << line;
            };
    };
    const std::vector<Case> cases = {
        {"none,refuse=1", false, "NG", 0, nothingMore},
        {"none,miss=1", false, "OK", 0, nothingMore},
        {"none,drop=1", true, "OK", 0, nothingMore},
        {"none", true, "OK", 1, queuedAt(usual.delay, usual.delay)},
        {"none,late=1", true, "OK", 1, queuedAt(100ms, 200ms)},
        {"none,repeat=1", true, "OK", 9,
         [&](const Weather::Outcome&, const std::string& real, const Weather& w, Clock::time_point now) {
             const auto& queued = w.queued();
             EXPECT_EQ(queued.front().due, now + usual.delay);
             for (std::size_t i = 0; i < queued.size(); ++i) {
                 EXPECT_EQ(queued[i].line, real);
                 if (i > 0) {
                     EXPECT_GE(queued[i].due - queued[i - 1].due, 20ms);
                     EXPECT_LE(queued[i].due - queued[i - 1].due, 60ms);
                 }
             }
         }},
        {"none,other-output=1", true, "OK", 1, wrongOne(true)},
        {"none,wrong-mask=1", true, "OK", 1, wrongOne(false)},
        {"none,noise=1", true, "OK", 1,
         [](const Weather::Outcome& o, const std::string&, const Weather&, Clock::time_point) {
             const auto& reply = o.response.reply;
             // The plain "OK\r\n" takes 4 characters, so this allows 1 to 40 characters of noise
             // in front of it. The noise may hold no line feed, or the reply would split into two
             // lines.
             EXPECT_TRUE(reply.size() >= 5 && reply.size() <= 44) << reply.size();
             EXPECT_EQ(reply.find('\n'), reply.size() - 1);
         }},
        {"none,overlong=1", true, "OK", 1,
         [](const Weather::Outcome& o, const std::string& real, const Weather& w, Clock::time_point) {
             // Its tail names the output in the state the unit does not hold.
             const auto mask = maskOf(real);
             const auto named = mask == 0 ? std::uint8_t{1} : mask;
             // named & -named keeps the lowest set bit, so for 0x05 the state of output 0x01
             // decides the status expected in the tail.
             const bool on = (w.outputs() & named & -named) != 0;
             EXPECT_EQ(o.overlong.size(), 5000u);
             EXPECT_TRUE(o.overlong.ends_with(RadioModule::answerBackLine(on ? 0x04 : 0x00, named)));
             // CR and LF may appear only as the final pair, at positions 4998 and 4999, so the
             // 5000 characters form one single line.
             EXPECT_EQ(o.overlong.find('\n'), o.overlong.size() - 1);
             EXPECT_EQ(o.overlong.find('\r'), o.overlong.size() - 2);
         }},
        {"none,gone=1", true, "OK", 1,
         [](const Weather::Outcome& o, const std::string&, const Weather&, Clock::time_point) {
             ASSERT_TRUE(o.gone.has_value());
             EXPECT_TRUE(*o.gone >= 500ms && *o.gone <= 3000ms) << o.gone->count();
         }},
    };
    // Each output, some outputs at once, none and all.
    const std::vector<std::uint8_t> masks = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40,
                                             0x80, 0x05, 0x7F, 0x00, 0xFF, 0x04, 0x04};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rates);
        Weather weather(only(c.rates), 5);
        // Starts afresh with each case, like the weather, so that both units hold the same outputs
        // before the first command.
        RadioModule reference;
        auto now = Clock::time_point{};
        for (const auto mask : masks) {
            SCOPED_TRACE(hex(mask));
            now += 10s; // everything from the command before is out
            weather.takeDue(now);
            const auto before = weather.outputs();
            const auto outcome = weather.onLine(command(mask), now);
            const std::string reply = outcome.response.reply;
            EXPECT_TRUE(reply.ends_with(c.ng + "\r\n")) << reply;
            // Toggling is an exclusive or: 0x05 held and 0x04 commanded leaves 0x01. A mask of
            // 0x00 changes nothing even when the unit acts.
            EXPECT_EQ(weather.outputs(), c.acts ? before ^ mask : before);
            EXPECT_EQ(outcome.response.unit,
                      !c.acts ? (c.ng == "NG" ? RadioModule::Unit::Refused : RadioModule::Unit::Missed)
                              : RadioModule::Unit::Acted);
            // The reference sees a command only when the simulated unit acts on it. Feeding it
            // refused or missed ones would let the two states drift apart and spoil the expected
            // lines.
            const auto real = c.acts ? reference.onLine(command(mask)).answerBack.value() : std::string();
            const auto sent = weather.queued().size();
            EXPECT_TRUE(c.sent == 9 ? sent == 2 || sent == 3 : sent == c.sent) << sent;
            // The conversion to std::string compares the text; two const char pointers would be
            // compared by address.
            EXPECT_EQ(outcome.overlong.empty(), std::string(c.rates) != "none,overlong=1");
            EXPECT_EQ(outcome.gone.has_value(), std::string(c.rates) == "none,gone=1");
            c.more(outcome, real, weather, now);
        }
    }
}

TEST(WeatherTest, EchoComesBeforeTheReply)
{
    Weather weather(only("none,echo=1"), 1);
    EXPECT_EQ(weather.onLine(command(0x04), {}).response.reply, command(0x04) + "\r\nOK\r\n");
    // A shorter TXDA line is still accepted with OK and echoed, so the echo does not depend on the
    // full command payload.
    EXPECT_EQ(weather.onLine("TXDA01", {}).response.reply, "TXDA01\r\nOK\r\n");
    // Lines that are no command get no weather.
    EXPECT_EQ(weather.onLine("hello", {}).response.reply, "NG\r\n");
}

TEST(WeatherTest, AWrongAnswerBackComesOnlyWithNothingAhead)
{
    auto settings = only("none,other-output=1,late=1");
    // Equal bounds take the chance out of the lateness, so exact due times can be expected below.
    settings.lateMin = settings.lateMax = 1000ms;
    Weather weather(settings, 3);
    RadioModule reference;
    const auto start = Clock::time_point{};
    for (int i = 0; i < 3; ++i) {
        weather.onLine(command(0x04), start + milliseconds(10 * i));
    }
    const auto& queued = weather.queued();
    ASSERT_EQ(queued.size(), 3u);
    // Never late, so it comes while its command is awaited.
    EXPECT_NE(maskOf(queued[0].line), 0x04);
    EXPECT_EQ(queued[0].due, start + settings.delay);
    // Those behind it are the real ones, late as drawn.
    reference.onLine(command(0x04));
    EXPECT_EQ(queued[1].line, reference.onLine(command(0x04)).answerBack);
    // The second command came at 10 ms and is 1000 ms late, hence 1010 ms.
    EXPECT_EQ(queued[1].due, start + 1010ms);
    EXPECT_EQ(queued[2].line, reference.onLine(command(0x04)).answerBack);
}

TEST(WeatherTest, AnswerBacksGoOutInTheOrderSentAndInTime)
{
    auto settings = only("none,late=0.1,repeat=0.5,drop=0.2,other-output=0.3");
    settings.lateMin = 0ms;
    settings.lateMax = 9000ms;
    Weather weather(settings, 11);
    const auto start = Clock::time_point{};
    std::map<Clock::time_point, std::string> real; // by the time of its command
    std::vector<Weather::Pending> queued;          // all of them, in the order sent
    for (int i = 0; i < 400; ++i) {
        const auto now = start + 100ms * i;
        for (auto& p : weather.takeDue(now)) {
            queued.push_back(std::move(p));
        }
        const auto outcome = weather.onLine(command(static_cast<std::uint8_t>(1 << i % 8)), now);
        if (outcome.response.answerBack) {
            // Each command has its own time, 100 ms apart, so the time identifies which command an
            // answer-back belongs to.
            real[now] = *outcome.response.answerBack;
        }
    }
    // What is still waiting after the last command was sent later than all that was taken, so
    // appending it keeps the order.
    queued.insert(queued.end(), weather.queued().begin(), weather.queued().end());
    ASSERT_GT(queued.size(), 300u);
    int wrong = 0;
    for (std::size_t i = 0; i < queued.size(); ++i) {
        const auto& p = queued[i];
        SCOPED_TRACE(i);
        EXPECT_GE(p.due - p.commanded, settings.delay);
        EXPECT_LE(p.due - p.commanded, Weather::longest);
        // Must stop the test here, because operator[] below would insert an empty line for an
        // unknown time and count the answer-back as wrong.
        ASSERT_TRUE(real.contains(p.commanded));
        if (p.line != real[p.commanded]) {
            // A wrong one: first in the queue when sent, so never held up, and never copied.
            ++wrong;
            EXPECT_EQ(p.due - p.commanded, settings.delay);
            EXPECT_TRUE(i + 1 == queued.size() || queued[i + 1].commanded != p.commanded);
        }
        if (i == 0) {
            continue;
        }
        // A late one holds up those behind it; copies follow their original before the next one.
        const auto& before = queued[i - 1];
        EXPECT_GE(p.due, before.due);
        // Equal times are allowed since copies share the command time of their original.
        EXPECT_GE(p.commanded, before.commanded);
    }
    // Makes sure the branch for wrong answer-backs was really exercised by this seed.
    EXPECT_GT(wrong, 0);
}

TEST(WeatherTest, CopiesHeldUpTooLongAreNotSent)
{
    // Each late answer-back waits for the copies of the one before, so the wait grows.
    auto settings = only("none,late=1,repeat=1");
    // Commands come 1 ms apart but copies trail by at least 20 ms each. If every copy went out,
    // the last original would be due no earlier than 9000 + 39 * 20 = 9780 ms, a wait of at least
    // 9741 ms.
    settings.lateMin = settings.lateMax = 9000ms;
    Weather weather(settings, 2);
    for (int i = 0; i < 40; ++i) {
        weather.onLine(command(0x01), Clock::time_point{} + milliseconds(i));
    }
    const auto& queued = weather.queued();
    // With repeat at 1, each of the 40 commands would queue an original and at least one copy, 80
    // or more in all, so a smaller count proves that copies were left out.
    EXPECT_LT(queued.size(), 80u); // some copies went
    EXPECT_GE(queued.size(), 40u); // every original came
    for (const auto& p : queued) {
        EXPECT_LE(p.due - p.commanded, Weather::longest);
    }
}

} // namespace
