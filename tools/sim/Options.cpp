/*
 * Turns the command line into one Options record in a single pass of getopt_long. parseOptions
 * takes word after word, wraps an option's value in a Value and lets apply check and store it.
 * Meanwhile it remembers options that clash with the weather or depend on it; checkWeather judges
 * them after the last word, because --weather may stand anywhere. Every fault ends the process
 * through usageError, so a caller only gets back options that passed all checks. getopt_long keeps
 * its position in globals that are not reset here, so parseOptions is meant to run once per
 * process.
 */
#include "Options.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <limits>
#include <string_view>
#include <utility>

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

// getopt_long's codes for the options, above any character it returns itself.
namespace opt {
// The order carries meaning. parseOptions takes late to noise as the options that clash with the
// weather, and everything from weatherRates on as those that need it, so a new option must go into
// the right group. help stays first, because optopt is compared with it to recognise a long
// option.
enum : int {
    help = 256,
    pace,
    seed,
    delay,
    record,
    state,
    history,
    weather,
    // What the weather does itself.
    late,
    repeat,
    drop,
    dropFirst,
    refuse,
    refuseFirst,
    echo,
    noise,
    // What means nothing without the weather.
    weatherRates,
    lateMin,
    lateMax,
};
} // namespace opt

// getopt_long returns the last column and reports the row through its index argument, from which
// parseOptions reads the full name. The row of zeros ends the table.
constexpr option longOptions[] = {
    {"help", optional_argument, nullptr, opt::help}, // a value is ignored: --help=x shows the help too
    {"pace", no_argument, nullptr, opt::pace},
    {"seed", required_argument, nullptr, opt::seed},
    {"delay", required_argument, nullptr, opt::delay},
    {"record", required_argument, nullptr, opt::record},
    {"state", required_argument, nullptr, opt::state},
    {"history", required_argument, nullptr, opt::history},
    {"weather", required_argument, nullptr, opt::weather},
    {"late", required_argument, nullptr, opt::late},
    {"repeat", no_argument, nullptr, opt::repeat},
    {"drop", required_argument, nullptr, opt::drop},
    {"drop-first", required_argument, nullptr, opt::dropFirst},
    {"refuse", no_argument, nullptr, opt::refuse},
    {"refuse-first", required_argument, nullptr, opt::refuseFirst},
    {"echo", no_argument, nullptr, opt::echo},
    {"noise", required_argument, nullptr, opt::noise},
    {"weather-rates", required_argument, nullptr, opt::weatherRates},
    {"late-min", required_argument, nullptr, opt::lateMin},
    {"late-max", required_argument, nullptr, opt::lateMax},
    {nullptr, 0, nullptr, 0},
};

[[noreturn]] void usageError(const std::string& message)
{
    std::fprintf(stderr, "velkast-sim: %s\nTry 'velkast-sim --help'.\n", message.c_str());
    std::exit(exitUsage);
}

// One option's value, as getopt_long left it in optarg; a value that does not parse ends the program.
class Value {
public:
    // The view points into argv, which lives as long as the program, so nothing is copied. An
    // option without a value leaves optarg null, which becomes an empty text here.
    explicit Value(std::string option) : option_(std::move(option)), text_(optarg ? optarg : "") {}

    // The whole text must be the number: from_chars stops at the first character that does not
    // fit, so "50ms" leaves end short of the text's end and is refused, as is an empty text.
    // Leading blanks and a plus sign are refused too. The range test is negated so that a NaN,
    // which from_chars can read for a double, fails it.
    template <typename T> T number(T min = 0, T max = std::numeric_limits<T>::max()) const
    {
        T value{};
        const auto [end, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), value);
        if (ec != std::errc{} || end != text_.data() + text_.size() || !(value >= min && value <= max))
            bad();
        return value;
    }
    std::chrono::milliseconds milliseconds(long max) const
    {
        return std::chrono::milliseconds(number<long>(0, max));
    }
    // An empty name is refused because an empty string in Options stands for "not given":
    // Simulator, for one, writes no state file then.
    std::string file() const
    {
        if (text_.empty())
            bad();
        return std::string(text_);
    }
    Rates rates() const
    {
        const auto rates = parseRates(text_);
        if (!rates)
            bad();
        return *rates;
    }

private:
    [[noreturn]] void bad() const
    {
        usageError("bad value for " + option_ + ": '" + std::string(text_) + "'");
    }

    std::string option_;
    std::string_view text_;
};

// What one option sets; --help ends the program.
void apply(Options& options, int id, const Value& value)
{
    // An option given twice simply overwrites its first value, so the last one counts.
    switch (id) {
    case opt::help:
        // fputs needs a terminating NUL; data() has one because usage views a whole string
        // literal.
        std::fputs(usage.data(), stdout);
        std::exit(0);
    case opt::pace:
        options.pace = true;
        break;
    case opt::seed:
        // Seed 0 is a seed like any other; only an unset optional makes Simulator draw one from
        // random_device.
        options.seed = value.number<std::uint32_t>();
        break;
    case opt::delay:
        options.delay = value.milliseconds(3'600'000);
        break;
    case opt::record:
        options.record = value.file();
        break;
    case opt::state:
        options.state = value.file();
        break;
    case opt::history:
        options.history = value.file();
        break;
    case opt::weather:
        // The optional being set is what turns the weather on, so --weather 0 does so as well.
        options.weather = value.number<std::uint32_t>();
        break;
    case opt::late:
        options.late = value.milliseconds(3'600'000);
        break;
    case opt::repeat:
        options.repeat = true;
        break;
    case opt::drop:
        options.drop = value.number(0.0, 1.0);
        break;
    case opt::dropFirst:
        options.behaviour.dropFirst = value.number<std::uint64_t>();
        break;
    case opt::refuse:
        options.behaviour.refuseAll = true;
        break;
    case opt::refuseFirst:
        options.behaviour.refuseFirst = value.number<std::uint64_t>();
        break;
    case opt::echo:
        options.behaviour.echo = true;
        break;
    case opt::noise:
        options.noise = value.number<std::size_t>(0, 1'000'000);
        break;
    case opt::weatherRates:
        options.weatherSettings.rates = value.rates();
        break;
    case opt::lateMin:
        // Each bound is checked here only against the longest delay allowed. Whether the two are
        // in order can't be told before both are known, so checkWeather does that.
        options.weatherSettings.lateMin = value.milliseconds(Weather::longestLate.count());
        break;
    case opt::lateMax:
        options.weatherSettings.lateMax = value.milliseconds(Weather::longestLate.count());
        break;
    }
}

// The options that hang together: those the weather does itself are not for it, those it alone uses
// need it, and its bounds of lateness.
void checkWeather(Options& options, const std::string& notWithWeather, const std::string& onlyWithWeather)
{
    if (!options.weather) {
        if (!onlyWithWeather.empty())
            usageError(onlyWithWeather + " needs --weather");
        return;
    }
    if (!notWithWeather.empty())
        usageError(notWithWeather + " cannot be combined with --weather, which does that itself");
    // The weather promises every answer-back within 9.5 s of its command.
    if (options.delay > Weather::longestLate)
        usageError("--delay above 9000 cannot be combined with --weather");
    // Copied only now, since --delay may come after --weather on the command line.
    options.weatherSettings.delay = options.delay;
    // Equal bounds pass. A bound that was not given takes part with its default: by the defaults
    // in the help text, --late-min 4000 alone is refused, as it lies above 3000.
    if (options.weatherSettings.lateMin > options.weatherSettings.lateMax)
        usageError("--late-min is above --late-max");
}

} // namespace

Options parseOptions(int argc, char** argv)
{
    Options options;
    std::optional<std::string> link;
    // The last option given that the weather does itself, and the last that means nothing without it.
    std::string notWithWeather;
    std::string onlyWithWeather;

    // "-": LINK where it stands, as code 1; ":": a missing value told apart from an unknown option.
    opterr = 0;
    for (;;) {
        // Taken before the call, which moves optind on: this is the index of the word about to be
        // read, needed for the messages and to tell "--" from the real end.
        const int at = optind;
        int index = -1;
        const int id = getopt_long(argc, argv, "-:", longOptions, &index);
        if (id == -1 && at < argc)
            usageError("unknown option '--'"); // getopt_long's end of options, which velkast-sim has not
        if (id == -1)
            break;
        const std::string_view arg = argv[at];
        // "--drop=0.5" becomes "--drop"; without '=' find returns npos and substr keeps the whole
        // word.
        const std::string option(arg.starts_with("--") ? arg.substr(0, arg.find('=')) : arg);
        if (id == 1) {
            // Tests whether a LINK was given, not its text, so an empty first one counts too. The
            // empty text itself is refused after the loop.
            if (link)
                usageError("more than one LINK given");
            link = optarg;
            continue;
        }
        if (id == ':')
            usageError(option + " needs a value");
        // For a value given to a flag, as in --pace=1, getopt_long puts the option's code into
        // optopt, which is at least 256. For an unknown word optopt is 0 or a single character, so
        // it stays below.
        if (id == '?')
            usageError(optopt >= opt::help ? option + " takes no value" : "unknown option '" + option + "'");
        // getopt_long accepts any unique beginning of a name, so --del would arrive here as
        // --delay; comparing with the table's full name turns it away.
        if (option != "--" + std::string(longOptions[index].name))
            usageError("unknown option '" + option + "'"); // no abbreviations
        // Only noted, not refused yet, as --weather may still follow. --echo is 270 and falls
        // between late, 264, and noise, 271. A later option replaces the one noted, so the message
        // names the last.
        if (id >= opt::late && id <= opt::noise)
            notWithWeather = option;
        else if (id >= opt::weatherRates)
            onlyWithWeather = option;
        // --help takes effect here, in its turn: a fault in an earlier word still ends the program
        // with 2, while words after it are never looked at.
        apply(options, id, Value(option));
    }
    if (!link || link->empty())
        usageError("no LINK given");
    options.link = *link;
    // Last, because it needs the final values of --delay, --late-min and --late-max.
    checkWeather(options, notWithWeather, onlyWithWeather);
    return options;
}

} // namespace velkast::sim
