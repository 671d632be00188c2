/*
 * Turns the benchmark's command line into a WindowBenchOptions, or throws a WindowBenchUsageError
 * that carries the message and the argument at fault. Qt's parser separates options from
 * positional arguments. The first positional picks the mode, and the mode decides how many
 * arguments may follow and whether --uart and --fifo are allowed. Numbers go through strict
 * helpers that refuse trailing text, zero and values out of range. A request for help ends the
 * work early, before the rest is checked.
 */
#include "WindowBenchOptions.h"

#include "Figure.h"

#include <QCommandLineParser>
#include <QStringList>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace velkast::bench {

// The defaults are written out here by hand. The counts 100000, 1000 and 40 are repeated in
// parseWindowBenchOptions, the 20 s is the initial value of WindowBenchOptions::seconds, and the
// rate comes from lineBytesPerSecond, so a change in one place needs the same change here.
const std::string_view windowBenchUsage = R"(Usage: window-bench MODE [ARGUMENTS] [OPTIONS]
  receive [LINES]      bytes written to the pseudo-terminal until their lines are in the log and their
                       colours on the indicators; memory before and after (default 100000 lines)
  click [CLICKS]       a click on an OUT button until its 28 bytes are readable on the other side
                       (default 1000 clicks)
  long-lines [MB]      lines of 4096 bytes; memory before and after (default 40 MB)
  pace PATTERN [SECONDS [BYTES/S]]
                       bytes fed one at a time at the line's pace (default 20 s at 1920 B/s) by another
                       process; the window's processor time per second of line time. PATTERN:
                       answer-back (one every 50 ms) or back-to-back. Under valgrind --tool=callgrind
                       --instr-atstart=no only the feeding is counted; give a lower pace there so that
                       every byte still gets a notification.
  pace-port PATTERN [SECONDS [BYTES/S]]
                       the same bytes read by the window's port in the window's event loop, with the
                       window's handler left out: what Qt and the port take before the window does
                       anything with the bytes
  pace-floor PATTERN [SECONDS [BYTES/S]]
                       the same bytes read by a bare poll and read loop, no Qt: the floor
  latency PATTERN [SECONDS [BYTES/S]]
                       the same bytes fed to the window; each line's time from its last byte's
                       writing to the end of the paint that shows it
Options, anywhere after the program's name, for pace, pace-port, pace-floor and latency only:
  --uart DEVICE        on a 16550-class UART (/dev/ttyS0) in loopback mode in place of the
                       pseudo-terminal: the feeder writes to the UART, which hands every byte back to
                       its own receiver through the kernel driver
  --fifo BYTES         the feeder writes that many bytes at a time (the rest of a line at its end), as a
                       16550 at 19200 baud hands them over at its receive trigger level
  --help               show this and exit
)";

namespace {

// Reads the whole text as a T, independent of the locale. Empty text, leading spaces, a plus sign
// and a value too large for T all give nullopt, and so does a minus sign when T is unsigned.
template <typename T> std::optional<T> number(std::string_view text)
{
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops without an error at the first character that does not fit, so the end has
    // to be compared too: "12x" reads 12 and stops before the x, "1e3" read as a whole number
    // stops before the e.
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::size_t positiveCount(std::string_view text, const std::string& what)
{
    const auto value = number<std::size_t>(text);
    if (!value || *value == 0)
        throw WindowBenchUsageError(what + " must be a whole number above 0, not '" + std::string(text) + "'",
                                    std::string(text));
    return *value;
}

// Fractions and exponents are accepted, so 0.5 and 1e3 both pass.
double positiveAmount(std::string_view text, const std::string& what)
{
    const auto value = number<double>(text);
    // from_chars accepts "inf" and "nan" for a double. The isfinite test has to stay, because nan
    // <= 0 is false and the last comparison alone would let nan through.
    if (!value || !std::isfinite(*value) || *value <= 0)
        throw WindowBenchUsageError(what + " must be a number above 0, not '" + std::string(text) + "'",
                                    std::string(text));
    return *value;
}

// Names match exactly, case included. A new mode needs a branch here, a paragraph in the usage
// text and, if it takes a pattern, a place in the pacing test.
WindowBenchOptions::Mode modeNamed(std::string_view name)
{
    using Mode = WindowBenchOptions::Mode;
    if (name == "receive")
        return Mode::Receive;
    if (name == "click")
        return Mode::Click;
    if (name == "long-lines")
        return Mode::LongLines;
    if (name == "pace")
        return Mode::Pace;
    if (name == "pace-port")
        return Mode::PacePort;
    if (name == "pace-floor")
        return Mode::PaceFloor;
    if (name == "latency")
        return Mode::Latency;
    throw WindowBenchUsageError("unknown mode '" + std::string(name) + "'", std::string(name));
}

} // namespace

WindowBenchOptions parseWindowBenchOptions(const std::vector<std::string_view>& arguments)
{
    using Mode = WindowBenchOptions::Mode;
    QCommandLineParser parser;
    const QCommandLineOption help(QStringLiteral("help"));
    const QCommandLineOption uart(QStringLiteral("uart"), QString(), QStringLiteral("DEVICE"));
    const QCommandLineOption fifoOption(QStringLiteral("fifo"), QString(), QStringLiteral("BYTES"));
    parser.addOptions({help, uart, fifoOption});
    // QCommandLineParser takes the first entry for the program's name and skips it. Without this
    // entry the mode itself would be dropped.
    QStringList line{QStringLiteral("window-bench")};
    for (const std::string_view argument : arguments)
        line << QString::fromUtf8(argument.data(), qsizetype(argument.size()));
    // parse() reports a fault through its result, where process() would print and exit the
    // program. The result is kept until --help has been looked at.
    const bool parsed = parser.parse(line);

    WindowBenchOptions options;
    // Checked before the parse result, so --help beside an unknown option still yields the help.
    // The other fields then keep their initial values.
    if (parser.isSet(help)) {
        options.help = true;
        return options;
    }
    if (!parsed)
        throw WindowBenchUsageError(parser.errorText().toStdString(), "");
    options.uart = parser.value(uart).toStdString();
    // An empty device name means the pseudo-terminal in WindowBenchOptions, so "--uart=" would
    // otherwise measure something other than what was asked for.
    if (parser.isSet(uart) && options.uart.empty())
        throw WindowBenchUsageError("--uart needs a device", "--uart");
    // Held as optional text until the mode is known: options.fifo starts at 1 and could not tell
    // whether --fifo was given to a mode that refuses it.
    std::optional<std::string> fifo;
    if (parser.isSet(fifoOption))
        fifo = parser.value(fifoOption).toStdString();
    std::vector<std::string> positional;
    for (const QString& argument : parser.positionalArguments())
        positional.push_back(argument.toStdString());

    if (positional.empty())
        throw WindowBenchUsageError("no mode given", "");
    options.mode = modeNamed(positional[0]);
    const bool pacing = options.mode == Mode::Pace || options.mode == Mode::PacePort ||
                        options.mode == Mode::PaceFloor || options.mode == Mode::Latency;
    // The mode itself counts: mode, pattern, seconds and rate make 4, mode and count make 2. The
    // same number is the index of the first surplus argument, so "click 5 6" reports the 6.
    const std::size_t mostArguments = pacing ? 4 : 2;
    if (positional.size() > mostArguments)
        throw WindowBenchUsageError("too many arguments for " + positional[0] + ": '" +
                                        positional[mostArguments] + "'",
                                    positional[mostArguments]);
    if (!pacing) {
        if (!options.uart.empty() || fifo)
            throw WindowBenchUsageError(positional[0] + " takes neither --uart nor --fifo", positional[0]);
        // A count given by hand has passed positiveCount and so is above 0; "click" alone gives
        // 1000 and "long-lines" alone gives 40.
        options.count = positional.size() > 1           ? positiveCount(positional[1], "the count")
                        : options.mode == Mode::Receive ? 100000
                        : options.mode == Mode::Click   ? 1000
                                                        : 40;
        return options;
    }
    // The size is tested first, so positional[1] is not read when the pattern is missing. In that
    // case the error names no argument.
    if (positional.size() < 2 || (positional[1] != "answer-back" && positional[1] != "back-to-back"))
        throw WindowBenchUsageError(positional.size() < 2
                                        ? positional[0] + " needs a pattern: answer-back or back-to-back"
                                        : "the pattern must be answer-back or back-to-back, not '" +
                                              positional[1] + "'",
                                    positional.size() < 2 ? "" : positional[1]);
    options.pattern = positional[1];
    if (positional.size() > 2)
        options.seconds = positiveAmount(positional[2], "the seconds");
    // The rate's initial value of 0 never leaves here for a pacing mode: "pace answer-back 5"
    // gives 5 seconds at lineBytesPerSecond.
    options.bytesPerSecond =
        positional.size() > 3 ? positiveAmount(positional[3], "the bytes per second") : lineBytesPerSecond;
    if (fifo)
        options.fifo = positiveCount(*fifo, "--fifo");
    return options;
}

} // namespace velkast::bench
