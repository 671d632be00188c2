#include "Options.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace velkast::sim {

namespace {

constexpr int exitUsage = 2;

constexpr std::string_view usage = R"(Usage: velkast-sim [options] LINK
Stands in for the radio module and the remote output unit behind it. Opens a
pseudo-terminal, makes LINK a symbolic link to it, prints LINK and serves until
SIGINT, SIGTERM or SIGHUP, then removes LINK.

  --delay MS         answer-back delay in milliseconds (default 50)
  --late MS          the first answer-back not lost comes MS ms after its
                     command instead of --delay; later ones keep --delay
  --repeat           send every answer-back twice, the copy 30 ms after it
  --drop P           probability 0..1 that an answer-back is lost (default 0)
  --drop-first N     lose the answer-backs of the first N commands the unit
                     acts on, without chance; the unit still toggles
  --refuse           answer every well-formed command NG and do not transmit
                     it: the unit does not act and no answer-back comes
  --refuse-first N   the same for the first N well-formed commands only
  --echo             send back each answered line as received, then CR LF,
                     before its reply
  --state FILE       keep the unit's outputs in FILE as a mask in two
                     upper-case hex digits and LF (bit n-1: output n on),
                     written at start and on every change, replaced by rename
  --noise N          N random bytes, never LF, before every reply (default 0)
  --pace             send at the line's real pace, 19200 baud (about 0.52 ms
                     a byte)
  --seed S           seed for --drop and --noise (default: random)
  --record FILE      append every received line, without its line end, to FILE
  --history FILE     append what the unit did to FILE, one event a line:
                     MICROS EVENT ARGS (MICROS: CLOCK_MONOTONIC in us)
  --weather SEED     random radio weather, the same for the same seed and
                     commands; not with --late, --drop, --repeat, --refuse,
                     --refuse-first, --drop-first, --echo or --noise
  --weather-rates LIST
                     probabilities per command, as KIND=P,...; a leading
                     'none' sets all to 0 first. Kinds: refuse, miss, drop,
                     late, repeat, echo, other-output, wrong-mask, noise,
                     overlong, gone
  --late-min MS      the shortest delay of a late answer-back (default 500)
  --late-max MS      the longest (default 3000, at most 9000)
  --help             show this and exit
)";

template <typename T> std::optional<T> parseNumber(std::string_view text, T min, T max)
{
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || !(value >= min && value <= max))
        return std::nullopt;
    return value;
}

[[noreturn]] void usageError(const std::string& message)
{
    std::fprintf(stderr, "velkast-sim: %s\nTry 'velkast-sim --help'.\n", message.c_str());
    std::exit(exitUsage);
}

} // namespace

Options parseOptions(int argc, char** argv)
{
    Options options;
    bool haveLink = false;
    // Options that the weather does itself, and those that mean nothing without it.
    std::string notWithWeather;
    std::string onlyWithWeather;

    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::optional<std::string_view> inlineValue;
        if (arg.starts_with("--")) {
            if (const auto eq = arg.find('='); eq != std::string_view::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        const auto value = [&]() -> std::string_view {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= argc)
                usageError(std::string(arg) + " needs a value");
            return argv[++i];
        };
        const auto bad = [&](std::string_view v) {
            usageError("bad value for " + std::string(arg) + ": '" + std::string(v) + "'");
        };

        const auto flag = [&](bool& target) {
            if (inlineValue)
                usageError(std::string(arg) + " takes no value");
            target = true;
        };
        const auto msValue = [&]() {
            const auto v = value();
            const auto ms = parseNumber<long>(v, 0, 3'600'000);
            if (!ms)
                bad(v);
            return std::chrono::milliseconds(*ms);
        };
        const auto countValue = [&]() {
            const auto v = value();
            const auto n = parseNumber<std::uint64_t>(v, 0, std::numeric_limits<std::uint64_t>::max());
            if (!n)
                bad(v);
            return *n;
        };
        const auto fileValue = [&]() {
            const auto v = value();
            if (v.empty())
                bad(v);
            return std::string(v);
        };

        if (arg == "--late" || arg == "--drop" || arg == "--repeat" || arg == "--refuse" ||
            arg == "--refuse-first" || arg == "--drop-first" || arg == "--echo" || arg == "--noise")
            notWithWeather = arg;
        else if (arg == "--weather-rates" || arg == "--late-min" || arg == "--late-max")
            onlyWithWeather = arg;

        if (arg == "--help") {
            std::fputs(usage.data(), stdout);
            std::exit(0);
        } else if (arg == "--pace") {
            flag(options.pace);
        } else if (arg == "--repeat") {
            flag(options.repeat);
        } else if (arg == "--echo") {
            flag(options.behaviour.echo);
        } else if (arg == "--refuse") {
            flag(options.behaviour.refuseAll);
        } else if (arg == "--refuse-first") {
            options.behaviour.refuseFirst = countValue();
        } else if (arg == "--drop-first") {
            options.behaviour.dropFirst = countValue();
        } else if (arg == "--delay") {
            options.delay = msValue();
        } else if (arg == "--late") {
            options.late = msValue();
        } else if (arg == "--drop") {
            const auto v = value();
            const auto p = parseNumber<double>(v, 0.0, 1.0);
            if (!p)
                bad(v);
            options.drop = *p;
        } else if (arg == "--noise") {
            const auto v = value();
            const auto n = parseNumber<std::size_t>(v, 0, 1'000'000);
            if (!n)
                bad(v);
            options.noise = *n;
        } else if (arg == "--seed") {
            const auto v = value();
            options.seed = parseNumber<std::uint32_t>(v, 0, std::numeric_limits<std::uint32_t>::max());
            if (!options.seed)
                bad(v);
        } else if (arg == "--record") {
            options.record = fileValue();
        } else if (arg == "--state") {
            options.state = fileValue();
        } else if (arg == "--history") {
            options.history = fileValue();
        } else if (arg == "--weather") {
            const auto v = value();
            options.weather = parseNumber<std::uint32_t>(v, 0, std::numeric_limits<std::uint32_t>::max());
            if (!options.weather)
                bad(v);
        } else if (arg == "--weather-rates") {
            const auto v = value();
            const auto rates = parseRates(v);
            if (!rates)
                bad(v);
            options.weatherSettings.rates = *rates;
        } else if (arg == "--late-min" || arg == "--late-max") {
            const auto v = value();
            const auto ms = parseNumber<long>(v, 0, Weather::longestLate.count());
            if (!ms)
                bad(v);
            (arg == "--late-min" ? options.weatherSettings.lateMin : options.weatherSettings.lateMax) =
                std::chrono::milliseconds(*ms);
        } else if (arg.starts_with("-") && arg != "-") {
            usageError("unknown option '" + std::string(arg) + "'");
        } else if (haveLink) {
            usageError("more than one LINK given");
        } else {
            options.link = arg;
            haveLink = true;
        }
    }
    if (!haveLink || options.link.empty())
        usageError("no LINK given");
    if (options.weather) {
        if (!notWithWeather.empty())
            usageError(notWithWeather + " cannot be combined with --weather, which does that itself");
        // The weather promises every answer-back within 9.5 s of its command.
        if (options.delay > Weather::longestLate)
            usageError("--delay above 9000 cannot be combined with --weather");
        options.weatherSettings.delay = options.delay;
        if (options.weatherSettings.lateMin > options.weatherSettings.lateMax)
            usageError("--late-min is above --late-max");
    } else if (!onlyWithWeather.empty()) {
        usageError(onlyWithWeather + " needs --weather");
    }
    return options;
}

} // namespace velkast::sim
