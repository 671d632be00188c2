// The real window, offscreen, on a pseudo-terminal as COM3:
//   window-bench receive [lines]  bytes written to the pseudo-terminal until their lines are in the log
//                                 and their colours on the indicators; memory before and after
//   window-bench click [clicks]   a click on an OUT button until its 28 bytes are readable on the other side
//   window-bench long-lines [MB]  lines of 4096 bytes; memory before and after
//   window-bench pace answer-back|back-to-back [seconds] [bytes/s]
//                                 bytes fed one at a time at the line's pace by another process; the
//                                 window's processor time per second of line time. Under
//                                 valgrind --tool=callgrind --instr-atstart=no only the feeding is counted;
//                                 give a lower pace there so that every byte still gets a notification.
//   window-bench pace-floor answer-back|back-to-back [seconds] [bytes/s]
//                                 the same bytes read by a bare poll and read loop, no Qt: the floor
//   ... --uart DEVICE             either of the two on a 16550-class UART (/dev/ttyS0) in loopback mode
//                                 in place of the pseudo-terminal: the feeder writes to the UART, which
//                                 hands every byte back to its own receiver through the kernel driver
//   ... --fifo BYTES              the feeder writes that many bytes at a time (the rest of a line at its
//                                 end), as a 16550 at 19200 baud hands them over at its receive trigger
#include "Bounds.h"
#include "Figure.h"
#include "LoopbackUart.h"
#include "OutputCommand.h"
#include "PseudoTerminal.h"
#include "ReceiveMix.h"
#include "Resident.h"
#include "TApdComPort.h"
#include "TShape.h"
#include "Unit4.h"

#include <valgrind/callgrind.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace velkast;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

void settle(std::chrono::milliseconds duration)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < duration.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

double microseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

// The window with COM3 open on a pseudo-terminal (or on another device: the UART), shown so that it
// paints as it would on screen.
class OpenWindow {
public:
    OpenWindow() : OpenWindow(std::make_unique<test::PseudoTerminal>()) {}
    explicit OpenWindow(std::unique_ptr<test::PseudoTerminal> terminal) : ownCom3(std::move(terminal))
    {
        open(QString::fromStdString(ownCom3->devicePath()));
    }
    explicit OpenWindow(const QString& device) { open(device); }

    QPushButton* button(const QString& name) const { return form->findChild<QPushButton*>(name); }
    QPlainTextEdit* log() const { return form->findChild<QPlainTextEdit*>(QStringLiteral("Memo1")); }
    QColor indicator(int n) const
    {
        return form->findChild<TShape*>(QStringLiteral("Shape%1").arg(n))->brushColor();
    }
    test::PseudoTerminal& com3() const { return *ownCom3; } // only on a pseudo-terminal

    QTemporaryDir folder;
    std::unique_ptr<test::PseudoTerminal> ownCom3;
    std::unique_ptr<TForm4> form;

private:
    void open(const QString& device)
    {
        form = std::make_unique<TForm4>(nullptr, folder.filePath(QStringLiteral("Velkast.ini")),
                                        [device](quint16 n) { return n == 3 ? device : QString(); });
        auto* ports = form->findChild<QComboBox*>(QStringLiteral("ComboBox1"));
        ports->setCurrentIndex(ports->findText(QStringLiteral("COM3")));
        button(QStringLiteral("Button1"))->click();
        if (!form->port()->Open())
            throw std::runtime_error("COM3 did not open");
        form->show();
        settle(300ms);
    }
};

void benchReceive(std::size_t lines)
{
    const bench::ReceiveMix mix = bench::makeReceiveMix(lines);
    OpenWindow window;
    QPlainTextEdit* log = window.log();
    const int blocksBefore = log->document()->blockCount();

    // Counted after the window's own handler for each notification (connected later, so called
    // later): by then that chunk's lines are in the log and their colours on the indicators. The
    // lines are counted in the bytes themselves, however the window groups its log appends.
    struct Progress {
        Clock::time_point at;
        std::size_t lines;
    };
    std::vector<Progress> progress;
    progress.reserve(lines);
    std::size_t consumed = 0, completed = 0;
    QEventLoop loop;
    QObject::connect(window.form->port(), &serial::TApdComPort::OnTriggerAvail, &loop,
                     [&](serial::TApdComPort*, quint16 count) {
                         const std::size_t end = std::min(consumed + count, mix.bytes.size());
                         completed += static_cast<std::size_t>(
                             std::count(mix.bytes.begin() + static_cast<std::ptrdiff_t>(consumed),
                                        mix.bytes.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
                         consumed = end;
                         progress.push_back({Clock::now(), completed});
                         if (completed == lines)
                             loop.quit();
                     });
    QTimer::singleShot(600s, &loop, &QEventLoop::quit);

    const double residentBefore = bench::residentMB();
    const Clock::time_point start = Clock::now();
    std::thread writer([&] { window.com3().write(mix.bytes); });
    loop.exec();
    const Clock::time_point end = Clock::now();
    writer.join();
    settle(300ms); // the last paint
    const double residentAfter = bench::residentMB();

    // The run only counts if everything arrived where it belongs.
    const QString last = log->document()->lastBlock().text();
    if (completed != lines || last != QString::fromLatin1(mix.lastLine))
        throw std::runtime_error("receive: " + std::to_string(completed) + " of " + std::to_string(lines) +
                                 " lines appended, last one \"" + last.toStdString() + "\"");
    const int expectedBlocks = std::min(blocksBefore + static_cast<int>(lines), log->maximumBlockCount());
    if (log->document()->blockCount() != expectedBlocks)
        throw std::runtime_error("receive: log holds " + std::to_string(log->document()->blockCount()) +
                                 " lines");
    for (int n = 1; n <= protocol::outputCount; ++n) {
        const auto change = mix.finalIndicators[static_cast<std::size_t>(n - 1)];
        const QColor expected =
            change == protocol::IndicatorChange::Lime ? QColor(0, 255, 0) : QColor(255, 255, 255);
        if (window.indicator(n) != expected)
            throw std::runtime_error("receive: indicator " + std::to_string(n) + " has the wrong colour");
    }

    const double seconds = std::chrono::duration<double>(end - start).count();
    const double linesPerSecond = static_cast<double>(lines) / seconds;
    const double lineRate = bench::lineBytesPerSecond / mix.averageLineLength();
    const double multiple = linesPerSecond / lineRate;
    // Cost per line over the first and the last thousand, at the granularity of the notifications.
    const std::size_t span = std::min<std::size_t>(1000, lines / 2);
    const auto firstWith = [&](std::size_t atLeast) {
        return *std::find_if(progress.begin(), progress.end(),
                             [&](const Progress& p) { return p.lines >= atLeast; });
    };
    const auto lastWith = [&](std::size_t atMost) {
        return *std::find_if(progress.rbegin(), progress.rend(),
                             [&](const Progress& p) { return p.lines <= atMost; });
    };
    const auto costPerLine = [](const Progress& from, const Progress& to) {
        return microseconds(to.at - from.at) / static_cast<double>(to.lines - from.lines);
    };
    const Progress firstFrom = firstWith(1);
    const double firstCost = costPerLine(firstFrom, firstWith(firstFrom.lines + span));
    const double lastCost = costPerLine(lastWith(lines - span), progress.back());
    const double growthMB = residentAfter - residentBefore;

    const std::string count = std::to_string(lines);
    bench::printInfo("2 receive path: " + count + " lines, average length (B)",
                     bench::format("%.1f", mix.averageLineLength()));
    bench::printInfo("2 receive path: lines/s", bench::format("%.0f", linesPerSecond));
    bench::printFigure("2 receive path: multiple of line rate (" + bench::format("%.1f", lineRate) +
                           " lines/s)",
                       bench::format("%.0f", multiple), ">= 1000", multiple >= 1000);
    bench::printInfo("2 receive path: us per line, first 1000", bench::format("%.2f", firstCost));
    bench::printInfo("2 receive path: us per line, last 1000", bench::format("%.2f", lastCost));
    bench::printFigure("2 receive path: per-line cost last/first 1000",
                       bench::format("%.2f", lastCost / firstCost), "<= 2 (flat)", lastCost <= 2 * firstCost);
    bench::printInfo("5 memory: VmRSS at start (MB)", bench::format("%.1f", residentBefore));
    bench::printInfo("5 memory: VmRSS after " + count + " lines (MB)", bench::format("%.1f", residentAfter));
    bench::printFigure("5 memory: growth over " + count + " lines (MB)", bench::format("%.1f", growthMB),
                       "<= 40", growthMB <= 40);
}

void benchClick(int clicks)
{
    OpenWindow window;
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(clicks));
    constexpr int warmUp = 50;
    for (int i = -warmUp; i < clicks; ++i) {
        const int output = (i + warmUp) % protocol::outputCount + 1;
        QPushButton* out = window.button(QStringLiteral("Button%1").arg(output + 4));
        const std::string expected = protocol::commandLine(protocol::commandText(output));

        std::string sent;
        const Clock::time_point start = Clock::now();
        out->click();
        // Look before running the event loop: bytes the click wrote at once count as at once.
        for (;;) {
            sent += window.com3().read(expected.size() - sent.size(), 0ms);
            if (sent.size() >= expected.size() || Clock::now() - start > 2s)
                break;
            QCoreApplication::processEvents();
        }
        const Clock::time_point end = Clock::now();
        if (sent != expected)
            throw std::runtime_error("click: OUT" + std::to_string(output) + " sent \"" + sent + "\"");
        if (i >= 0)
            samples.push_back(microseconds(end - start));
        settle(2ms); // the echo's paint and anything else the click left, before the next one
    }

    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    const double median = (samples[(n - 1) / 2] + samples[n / 2]) / 2;
    const double p99 = samples[(n * 99 + 99) / 100 - 1]; // nearest rank
    bench::printInfo("3 click to line: median (ms), " + std::to_string(clicks) + " clicks",
                     bench::format("%.3f", median / 1000));
    bench::printFigure("3 click to line: p99 (ms)", bench::format("%.3f", p99 / 1000), "< 2", p99 < 2000);
    bench::printInfo("3 click to line: max (ms)", bench::format("%.3f", samples.back() / 1000));
}

// Lines as long as the bound allows, as from a peer that sends nothing else: the log's memory must
// stay bounded by its character bound, not grow with what is received.
void benchLongLines(std::size_t megabytes)
{
    OpenWindow window;
    const std::string line = std::string(protocol::maxLineLength - 2, 'x') + "\r\n";
    std::string bytes;
    while (bytes.size() < megabytes * 1'000'000)
        bytes += line;
    std::size_t consumed = 0;
    QEventLoop loop;
    QObject::connect(window.form->port(), &serial::TApdComPort::OnTriggerAvail, &loop,
                     [&](serial::TApdComPort*, quint16 count) {
                         consumed += count;
                         if (consumed == bytes.size())
                             loop.quit();
                     });
    QTimer::singleShot(600s, &loop, &QEventLoop::quit);
    const double residentBefore = bench::residentMB();
    std::thread writer([&] { window.com3().write(bytes); });
    loop.exec();
    writer.join();
    settle(300ms);
    const double growthMB = bench::residentMB() - residentBefore;
    const QTextDocument* log = window.log()->document();
    if (consumed != bytes.size() || log->characterCount() > int(protocol::maxLogCharacters))
        throw std::runtime_error("long lines: " + std::to_string(consumed) + " bytes read, log of " +
                                 std::to_string(log->characterCount()) + " characters");
    const std::string what = "5 memory: growth over " + std::to_string(megabytes) + " MB of " +
                             std::to_string(line.size()) + "-byte lines (MB)";
    bench::printInfo("5 memory: characters in the log after them", std::to_string(log->characterCount()));
    bench::printFigure(what, bench::format("%.1f", growthMB), "<= 60", growthMB <= 60);
}

// What the feeder sends: each byte and when, in seconds from the start. The first lines warm up
// (fonts, glyph caches, first paints) and are not measured.
struct PacedBytes {
    std::string bytes;
    std::vector<double> at;
    double byteSeconds = 0; // one byte's time on the line
    std::size_t warmUpBytes = 0;
    double measuredSeconds() const { return at.back() - at[warmUpBytes - 1]; }
};

PacedBytes pacedBytes(const std::string& pattern, double seconds, double bytesPerSecond)
{
    // Alternately on and off, so the indicator is repainted as in use.
    const std::string on = "00,0001,C8:54,45,4C,56,4F,52,51,00,00,00,01\r\n";
    const std::string off = "00,0001,C8:54,45,4C,56,4F,52,51,00,00,04,01\r\n";
    constexpr std::size_t warmUpLines = 10;
    PacedBytes paced;
    paced.byteSeconds = 1 / bytesPerSecond;
    double lineStart = 0;
    for (std::size_t n = 0; n < warmUpLines || lineStart - paced.at[paced.warmUpBytes - 1] < seconds; ++n) {
        const std::string& line = n % 2 == 0 ? on : off;
        for (std::size_t i = 0; i < line.size(); ++i) {
            paced.bytes += line[i];
            paced.at.push_back(lineStart + static_cast<double>(i) / bytesPerSecond);
        }
        if (n + 1 == warmUpLines)
            paced.warmUpBytes = paced.bytes.size();
        lineStart = pattern == "answer-back" ? lineStart + 0.050
                                             : lineStart + static_cast<double>(line.size()) / bytesPerSecond;
    }
    return paced;
}

// Runs in a process of its own, so none of its time counts as the window's: waits for the go on
// `go`, then writes each byte at its time.
// `controller` is the side to write to, or -1 to open `device` once the go has come (the UART).
// A 16550's receiver hands bytes over `fifo` at a time (its trigger level), the rest of a line when
// the line falls silent; an emulated one passes on every byte at once, so the feeder writes them in
// those groups, each at the time its last byte has arrived. 1: byte by byte.
[[noreturn]] void feed(const PacedBytes& paced, int controller, const std::string& device, std::size_t fifo,
                       int go)
{
    char signal = 0;
    if (::read(go, &signal, 1) != 1)
        ::_exit(1);
    if (controller < 0)
        controller = ::open(device.c_str(), O_WRONLY | O_NOCTTY);
    if (controller < 0) {
        std::perror(("window-bench: the feeder cannot open " + device).c_str());
        ::_exit(1);
    }
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    std::size_t from = 0;
    for (std::size_t i = 0; i < paced.bytes.size(); ++i) {
        const bool silence =
            i + 1 == paced.bytes.size() || paced.at[i + 1] - paced.at[i] > 1.5 * paced.byteSeconds;
        if (i + 1 - from < fifo && !silence)
            continue;
        const auto ns = static_cast<long long>(paced.at[i] * 1e9) + start.tv_nsec;
        timespec when{start.tv_sec + static_cast<time_t>(ns / 1'000'000'000),
                      static_cast<long>(ns % 1'000'000'000)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) != 0) {
        }
        while (from <= i) {
            const ssize_t written = ::write(controller, &paced.bytes[from], i + 1 - from);
            if (written > 0)
                from += static_cast<std::size_t>(written);
        }
    }
    ::_exit(0);
}

// Processor time of this process, user and system, in seconds.
struct CpuTime {
    double user = 0;
    double system = 0;
    double total() const { return user + system; }
    CpuTime operator-(const CpuTime& other) const { return {user - other.user, system - other.system}; }
};

CpuTime cpuTime()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

constexpr int earlierLines = 1000;

// "back-to-back", or "back-to-back on /dev/ttyS0 (loopback), 8 bytes at a time".
std::string paceName(const std::string& pattern, const QString& uart, std::size_t fifo)
{
    std::string name = uart.isEmpty() ? pattern : pattern + " on " + uart.toStdString() + " (loopback)";
    if (fifo > 1)
        name += ", " + std::to_string(fifo) + " bytes at a time";
    return name;
}

// The floor under any program at this pace on this machine: no Qt, no window, only a poll and a
// read for each byte, as the event loop does at the least.
// What a UART lost: an emulated one drops what comes while its 64-byte receive FIFO is full, as a
// real one overruns, when the machine leaves its interrupt waiting (a busy host).
void printLost(const std::string& name, std::size_t consumed, const PacedBytes& paced)
{
    bench::printInfo(name + ": bytes lost by the UART",
                     std::to_string(paced.bytes.size() - std::min(consumed, paced.bytes.size())) + " of " +
                         std::to_string(paced.bytes.size()));
}

// On a UART (`lossy`) bytes may be lost: the run ends 2 s after the last byte was due.
int paceFloor(const std::string& path, int go, const PacedBytes& paced, const std::string& what, bool lossy)
{
    const int device = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (device < 0)
        return 1;
    if (::write(go, "g", 1) != 1)
        return 1;
    std::size_t consumed = 0, notifications = 0;
    bool measuring = false;
    CpuTime before;
    // At least: on a UART that is also the kernel's console, a console line may come in between.
    while (consumed < paced.bytes.size()) {
        pollfd ready{device, POLLIN, 0};
        const int woken = ::poll(&ready, 1, lossy && measuring ? 2000 : 30000);
        if (woken == 0 && lossy && measuring)
            break;
        if (woken <= 0)
            return 1;
        char buffer[4096];
        const auto got = ::read(device, buffer, sizeof buffer);
        if (got <= 0)
            return 1;
        consumed += static_cast<std::size_t>(got);
        ++notifications;
        if (!measuring && consumed >= paced.warmUpBytes) {
            measuring = true;
            notifications = 0;
            before = cpuTime();
        }
    }
    const CpuTime used = cpuTime() - before;
    const std::string name = "4 line rate, " + what + ", floor (a bare poll and read per wake-up, no Qt)";
    if (lossy)
        printLost(name, consumed, paced);
    bench::printInfo(name + ": % of one core",
                     bench::format("%.2f", 100 * used.total() / paced.measuredSeconds()));
    bench::printInfo(name + ": us of processor per wake-up",
                     bench::format("%.1f", used.total() * 1e6 / static_cast<double>(notifications)));
    ::close(device);
    return 0;
}

// The pseudo-terminal and the feeder exist before the application, so the feeder is forked from a
// process without threads.
void benchPace(std::unique_ptr<test::PseudoTerminal> com3, const QString& uart, std::size_t fifo, int go,
               const PacedBytes& paced, const std::string& pattern, double bytesPerSecond)
{
    std::unique_ptr<OpenWindow> opened =
        uart.isEmpty() ? std::make_unique<OpenWindow>(std::move(com3)) : std::make_unique<OpenWindow>(uart);
    OpenWindow& window = *opened;
    // A session that has run a while: the log holds lines already, as it does after a few minutes.
    QStringList earlier;
    for (int i = 0; i < earlierLines; ++i)
        earlier << QStringLiteral("00,0001,C8:54,45,4C,56,4F,52,51,00,00,00,%1")
                       .arg(i % 100, 2, 10, QLatin1Char('0'));
    window.log()->appendPlainText(earlier.join(QLatin1Char('\n')));
    std::size_t consumed = 0, notifications = 0;
    bool measuring = false;
    CpuTime cpuBefore;
    QEventLoop loop;
    QObject::connect(window.form->port(), &serial::TApdComPort::OnTriggerAvail, &loop,
                     [&](serial::TApdComPort*, quint16 count) {
                         consumed += count;
                         ++notifications;
                         if (!measuring && consumed >= paced.warmUpBytes) {
                             measuring = true;
                             notifications = 0;
                             cpuBefore = cpuTime();
                             CALLGRIND_START_INSTRUMENTATION;
                         }
                         if (consumed >= paced.bytes.size())
                             loop.quit();
                     });
    QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(paced.at.back() * 1000) +
                                                 (uart.isEmpty() ? 30000 : 2000)),
                       &loop, &QEventLoop::quit);

    if (::write(go, "g", 1) != 1)
        throw std::runtime_error("pace: the feeder is gone");
    loop.exec();
    CALLGRIND_STOP_INSTRUMENTATION;
    const CpuTime used = cpuTime() - cpuBefore;
    const double cpu = used.total();
    if (consumed < paced.bytes.size() && uart.isEmpty())
        throw std::runtime_error("pace: " + std::to_string(consumed) + " of " +
                                 std::to_string(paced.bytes.size()) + " bytes read");
    const QString expectedLast = QString::fromLatin1(paced.bytes.substr(paced.bytes.size() - 45, 43));
    if (consumed >= paced.bytes.size() && window.log()->document()->lastBlock().text() != expectedLast)
        throw std::runtime_error("pace: the last line did not reach the log");

    const double percent = 100 * cpu / paced.measuredSeconds();
    const std::string name =
        "4 line rate, " + paceName(pattern, uart, fifo) + ", log of " + std::to_string(earlierLines) +
        " lines" +
        (bytesPerSecond == bench::lineBytesPerSecond ? ""
                                                     : " at " + bench::format("%.0f B/s", bytesPerSecond));
    // The UART has the tighter bound: its FIFO hands over several bytes a wake-up.
    const double bound = uart.isEmpty() ? 2 : 1;
    if (!uart.isEmpty())
        printLost(name, consumed, paced);
    bench::printInfo(name + ": bytes per notification",
                     bench::format("%.2f", static_cast<double>(consumed - paced.warmUpBytes) /
                                               static_cast<double>(notifications)));
    bench::printInfo(name + ": us of processor per notification",
                     bench::format("%.1f", cpu * 1e6 / static_cast<double>(notifications)));
    bench::printInfo(name + ": of which in the kernel (%)", bench::format("%.0f", 100 * used.system / cpu));
    bench::printFigure(name + ": % of one core", bench::format("%.2f", percent),
                       bench::format("<= %.0f", bound), percent <= bound);
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "";
    std::unique_ptr<test::PseudoTerminal> pacedCom3;
    // The UART in loopback mode, put back as it was when main returns, after the window has gone.
    QString uartDevice;
    std::optional<test::LoopbackUart> uart;
    PacedBytes paced;
    std::string pattern;
    double bytesPerSecond = bench::lineBytesPerSecond;
    int go[2] = {-1, -1};
    pid_t feeder = -1;
    std::size_t fifo = 1;
    if (mode == "pace" || mode == "pace-floor") {
        if (argc > 3 && std::strcmp(argv[argc - 2], "--fifo") == 0) {
            fifo = std::stoul(argv[argc - 1]);
            argc -= 2;
        }
        if (argc > 3 && std::strcmp(argv[argc - 2], "--uart") == 0) {
            uartDevice = QString::fromLocal8Bit(argv[argc - 1]);
            argc -= 2;
        }
        pattern = argc > 2 ? argv[2] : "";
        if (pattern != "answer-back" && pattern != "back-to-back") {
            std::cerr << "usage: window-bench pace|pace-floor answer-back|back-to-back [seconds] [bytes/s] "
                         "[--uart DEVICE] [--fifo BYTES]\n";
            return 2;
        }
        if (argc > 4)
            bytesPerSecond = std::stod(argv[4]);
        paced = pacedBytes(pattern, argc > 3 ? std::stod(argv[3]) : 20, bytesPerSecond);
        // The feeder writes to the device that the window then reads. On the UART that is one and
        // the same device, which the window holds in exclusive mode: the feeder opens it once the
        // window has it open, as root, who passes exclusive mode. (A feeder that opened it first
        // would be another program with the device open, which Velkast may rightly refuse; writing
        // through the window's own port would count the writing as the window's time.)
        int feederSide = -1;
        if (uartDevice.isEmpty()) {
            pacedCom3 = std::make_unique<test::PseudoTerminal>();
            feederSide = pacedCom3->controller();
        } else {
            if (mode == "pace" && ::geteuid() != 0) {
                std::cerr << "window-bench: writing to " << uartDevice.toStdString()
                          << " beside the window's exclusive mode needs root\n";
                return 1;
            }
            uart.emplace(uartDevice);
            const QString why = uart->setUp();
            if (!why.isEmpty()) {
                std::cerr << "window-bench: " << why.toStdString() << '\n';
                return 1;
            }
        }
        if (::pipe(go) != 0)
            return 1;
        feeder = ::fork();
        if (feeder == 0) {
            ::close(go[1]);
            feed(paced, feederSide, uartDevice.toStdString(), std::max<std::size_t>(fifo, 1), go[0]);
        }
        ::close(go[0]);
        if (mode == "pace-floor") {
            const std::string path =
                uartDevice.isEmpty() ? pacedCom3->devicePath() : uartDevice.toStdString();
            const int status =
                paceFloor(path, go[1], paced, paceName(pattern, uartDevice, fifo), !uartDevice.isEmpty());
            ::waitpid(feeder, nullptr, 0);
            return status;
        }
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velkast"));
    try {
        if (mode == "receive")
            benchReceive(argc > 2 ? std::stoul(argv[2]) : 100000);
        else if (mode == "click")
            benchClick(argc > 2 ? std::stoi(argv[2]) : 1000);
        else if (mode == "long-lines")
            benchLongLines(argc > 2 ? std::stoul(argv[2]) : 40);
        else if (mode == "pace") {
            benchPace(std::move(pacedCom3), uartDevice, fifo, go[1], paced, pattern, bytesPerSecond);
            ::waitpid(feeder, nullptr, 0);
        } else {
            std::cerr << "usage: window-bench receive [lines] | click [clicks] | pace ...\n";
            return 2;
        }
    } catch (const std::exception& error) {
        std::cerr << "window-bench: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
