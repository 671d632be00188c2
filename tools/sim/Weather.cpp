#include "Weather.h"

#include <algorithm>
#include <bit>
#include <charconv>

namespace velkast::sim {

std::optional<Rates> parseRates(std::string_view list)
{
    Rates rates = defaultRates;
    bool first = true;
    for (;;) {
        const auto comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        if (first && item == "none") {
            rates.fill(0.0);
        } else {
            const auto eq = item.find('=');
            if (eq == std::string_view::npos)
                return std::nullopt;
            const auto name = std::find(kindNames.begin(), kindNames.end(), item.substr(0, eq));
            if (name == kindNames.end())
                return std::nullopt;
            const std::string_view text = item.substr(eq + 1);
            double p = -1.0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), p);
            if (ec != std::errc{} || end != text.data() + text.size() || !(p >= 0.0 && p <= 1.0))
                return std::nullopt;
            rates[static_cast<std::size_t>(name - kindNames.begin())] = p;
        }
        first = false;
        if (comma == std::string_view::npos)
            return rates;
        list.remove_prefix(comma + 1);
    }
}

// The generator's raw output is the same with any standard library, unlike its distributions, so the
// draws are made from it directly.
double Weather::chance()
{
    return static_cast<double>(rng_()) / 4294967296.0;
}

std::uint32_t Weather::below(std::uint32_t n)
{
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(rng_()) * n) >> 32);
}

Weather::Milliseconds Weather::between(Milliseconds low, Milliseconds high)
{
    return low + Milliseconds(below(static_cast<std::uint32_t>((high - low).count() + 1)));
}

Weather::Draw Weather::draw(std::uint8_t commanded)
{
    Draw d;
    for (std::size_t i = 0; i < kindCount; ++i)
        d.kinds[i] = chance() < settings_.rates[i];
    // Only what a chosen kind needs is drawn, in kind order.
    if (d.has(Kind::Late))
        d.late = between(settings_.lateMin, settings_.lateMax);
    if (d.has(Kind::Repeat)) {
        const std::uint32_t copies = 1 + below(2);
        for (std::uint32_t i = 0; i < copies; ++i)
            d.copyGaps.push_back(between(Milliseconds(20), Milliseconds(60)));
    }
    // The outputs left over, each taken as the bit of one of them in turn.
    const auto freeBits = static_cast<std::uint8_t>(~commanded);
    const auto nthFree = [&](std::uint32_t n) {
        std::uint8_t mask = 0;
        for (int bit = 0, seen = 0; bit < 8; ++bit) {
            if ((freeBits >> bit & 1) != 0 && (n >> seen++ & 1) != 0)
                mask = static_cast<std::uint8_t>(mask | 1 << bit);
        }
        return mask;
    };
    const int freeCount = std::popcount(freeBits);
    if (d.has(Kind::OtherOutput) && freeCount > 0) {
        d.otherOutput = nthFree(1u << below(static_cast<std::uint32_t>(freeCount)));
        d.otherStatus = below(2) == 0 ? 0x00 : 0x04;
    }
    if (d.has(Kind::WrongMask) && freeCount > 0) {
        // Any non-empty set of the outputs left over.
        d.wrongMask = nthFree(1 + below((1u << freeCount) - 1));
        d.wrongStatus = below(2) == 0 ? 0x00 : 0x04;
    }
    // Any byte but LF, so that noise never ends a line of its own; CR too stays out of the junk, so
    // that the overlong line has one line end.
    const auto byteBut = [&](bool cr) {
        auto b = below(cr ? 254 : 255);
        if (b >= '\n')
            ++b;
        if (cr && b >= '\r')
            ++b;
        return static_cast<char>(b);
    };
    if (d.has(Kind::Noise)) {
        const auto count = 1 + below(40);
        for (std::uint32_t i = 0; i < count; ++i)
            d.noise.push_back(byteBut(false));
    }
    if (d.has(Kind::Overlong)) {
        const auto count = overlongSize - RadioModule::answerBackLine(0, 0).size();
        for (std::size_t i = 0; i < count; ++i)
            d.junk.push_back(byteBut(true));
    }
    if (d.has(Kind::Gone))
        d.gone = between(Milliseconds(500), Milliseconds(3000));
    return d;
}

Weather::Outcome Weather::onLine(std::string_view line, Clock::time_point now)
{
    const auto data = RadioModule::parseTxda(line);
    if (!data)
        return {module_.onLine(line), {}, {}};
    const auto unitMask = RadioModule::unitMask(*data);
    // A command for no output leaves every output to the wrong answer-backs.
    const std::uint8_t commanded = unitMask.value_or(0);
    const Draw d = draw(commanded);

    Outcome outcome;
    const auto link = d.has(Kind::Refuse) ? RadioModule::Link::Refuse
                      : d.has(Kind::Miss) ? RadioModule::Link::Miss
                                          : RadioModule::Link::AsUsual;
    outcome.response = module_.onLine(line, link);
    std::string reply = d.noise;
    if (d.has(Kind::Echo)) {
        reply.append(line);
        reply += "\r\n";
    }
    outcome.response.reply.insert(0, reply);

    auto& answerBack = outcome.response.answerBack;
    if (answerBack && !d.has(Kind::Drop)) {
        // A wrong answer-back comes only when nothing is waiting ahead of it, so that it always comes
        // at the usual delay while its command is still awaited.
        const bool wrong = queue_.empty() && ((d.has(Kind::OtherOutput) && d.otherOutput != 0) ||
                                              (d.has(Kind::WrongMask) && d.wrongMask != 0));
        if (wrong) {
            const bool other = d.has(Kind::OtherOutput) && d.otherOutput != 0;
            enqueue(now + settings_.delay,
                    other ? RadioModule::answerBackLine(d.otherStatus, d.otherOutput)
                          : RadioModule::answerBackLine(d.wrongStatus, d.wrongMask),
                    now);
        } else {
            auto due = now + (d.has(Kind::Late) ? d.late : settings_.delay);
            enqueue(due, *answerBack, now);
            for (const auto gap : d.copyGaps) {
                due = queue_.back().due + gap;
                // A copy that would break the bound is not sent.
                if (due - now > longest)
                    break;
                enqueue(due, *answerBack, now);
            }
        }
    }
    if (d.has(Kind::Overlong)) {
        // Its tail names the commanded output in the state the unit does not hold, so a client that
        // read the end of a cut line would be wrong.
        const std::uint8_t named = commanded != 0 ? commanded : 0x01;
        const auto lowest = static_cast<std::uint8_t>(named & -named);
        const std::uint8_t status = (module_.outputs() & lowest) != 0 ? 0x04 : 0x00;
        outcome.overlong = d.junk + RadioModule::answerBackLine(status, named);
    }
    if (d.has(Kind::Gone))
        outcome.gone = d.gone;
    return outcome;
}

// Answer-backs go out in the order the unit sent them: one due later holds up every one behind it.
void Weather::enqueue(Clock::time_point due, const std::string& line, Clock::time_point now)
{
    if (!queue_.empty())
        due = std::max(due, queue_.back().due);
    queue_.push_back({due, line, now});
}

std::vector<Weather::Pending> Weather::takeDue(Clock::time_point now)
{
    std::vector<Pending> due;
    while (!queue_.empty() && queue_.front().due <= now) {
        due.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    return due;
}

std::optional<Weather::Clock::time_point> Weather::nextDue() const
{
    if (queue_.empty())
        return std::nullopt;
    return queue_.front().due;
}

} // namespace velkast::sim
