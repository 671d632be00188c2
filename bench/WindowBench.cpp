// The real window, offscreen, on a pseudo-terminal as COM3: the cost of receiving, of a click, of
// long lines, of bytes at the line's own pace and the time a line takes to show (window-bench --help
// says how to ask for each).
#include "Bounds.h"
#include "DisplayConnection.h"
#include "Figure.h"
#include "LogView.h"
#include "LoopbackUart.h"
#include "OutputCommand.h"
#include "Pacing.h"
#include "PseudoTerminal.h"
#include "ReceiveMix.h"
#include "Resident.h"
#include "TApdComPort.h"
#include "TShape.h"
#include "Unit4.h"
#include "WindowBenchOptions.h"

#include <valgrind/callgrind.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

using namespace velkast;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Drives the real form through its own widgets and serial port and measures it from the other end
// of the line. main parses the options and runs one mode; for the paced modes it first forks a
// feeder process, which a byte through a pipe sets going. Receive and long lines write from a
// second thread while an event loop runs the window, and clicks are read back from the
// pseudo-terminal. OpenWindow sets up the form for all of these, and settle runs the event loop
// for a fixed time so that leftover painting stays out of the next measurement. Results that do
// not check out throw.
void settle(std::chrono::milliseconds duration)
{
    QElapsedTimer clock;
    clock.start();
    // Runs for the whole duration and does not stop at an empty queue, so timers and paints that
    // fall due meanwhile are handled too.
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
    // With a named device ownCom3 stays null, so com3() must not be called on such a window.
    explicit OpenWindow(const QString& device) { open(device); }

    QPushButton* button(const QString& name) const { return form->findChild<QPushButton*>(name); }
    LogView* log() const { return form->findChild<LogView*>(QStringLiteral("Memo1")); }
    QColor indicator(int n) const
    {
        return form->findChild<TShape*>(QStringLiteral("Shape%1").arg(n))->brushColor();
    }
    test::PseudoTerminal& com3() const { return *ownCom3; } // only on a pseudo-terminal

    // Members are destroyed in reverse order: the form goes first, then the terminal it has open,
    // and last the folder its settings path points into. Keep this order of declaration.
    QTemporaryDir folder;
    std::unique_ptr<test::PseudoTerminal> ownCom3;
    std::unique_ptr<TForm4> form;

private:
    void open(const QString& device)
    {
        // The lookup gives the device for port 3 and an empty name for the others, so COM3 is the
        // only port with a device. The name is captured by value because the form may ask after
        // this function has returned.
        form = std::make_unique<TForm4>(nullptr, folder.filePath(QStringLiteral("Velkast.ini")),
                                        [device](quint16 n) { return n == 3 ? device : QString(); });
        auto* ports = form->findChild<QComboBox*>(QStringLiteral("ComboBox1"));
        ports->setCurrentIndex(ports->findText(QStringLiteral("COM3")));
        // Opens the port as a user would, by the button, so COM3 must be selected first. The check
        // below catches a device that could not be opened.
        button(QStringLiteral("Button1"))->click();
        if (!form->port()->Open())
            throw std::runtime_error("COM3 did not open");
        form->show();
        // Lets the first paints finish here, so that they do not fall into the caller's
        // measurement.
        settle(300ms);
    }
};

void benchReceive(std::size_t lines)
{
    const bench::ReceiveMix mix = bench::makeReceiveMix(lines);
    OpenWindow window;
    const LogLines& log = window.log()->lines();
    const qsizetype linesBefore = log.lineCount();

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
    const QString last = log.text(log.lastLine());
    if (completed != lines || last != QString::fromLatin1(mix.lastLine))
        throw std::runtime_error("receive: " + std::to_string(completed) + " of " + std::to_string(lines) +
                                 " lines appended, last one \"" + last.toStdString() + "\"");
    const qsizetype expectedLines =
        std::min(linesBefore + qsizetype(lines), qsizetype(protocol::maxLogLines));
    if (log.lineCount() != expectedLines)
        throw std::runtime_error("receive: log holds " + std::to_string(log.lineCount()) + " lines");
    for (int n = 1; n <= protocol::outputCount; ++n) {
        const auto state = mix.finalStates[static_cast<std::size_t>(n - 1)];
        const QColor expected = state.value_or(false) ? QColor(0, 255, 0) : QColor(255, 255, 255);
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
    bench::printInfo("receive path: " + count + " lines, average length (B)",
                     bench::format("%.1f", mix.averageLineLength()));
    bench::printInfo("receive path: lines/s", bench::format("%.0f", linesPerSecond));
    bench::printFigure("receive path: multiple of line rate (" + bench::format("%.1f", lineRate) +
                           " lines/s)",
                       bench::format("%.0f", multiple), ">= 1000", multiple >= 1000);
    bench::printInfo("receive path: us per line, first 1000", bench::format("%.2f", firstCost));
    bench::printInfo("receive path: us per line, last 1000", bench::format("%.2f", lastCost));
    bench::printFigure("receive path: per-line cost last/first 1000",
                       bench::format("%.2f", lastCost / firstCost), "<= 2 (flat)", lastCost <= 2 * firstCost);
    bench::printInfo("window memory while receiving: VmRSS at start (MB)",
                     bench::format("%.1f", residentBefore));
    bench::printInfo("window memory while receiving: VmRSS after " + count + " lines (MB)",
                     bench::format("%.1f", residentAfter));
    bench::printFigure("window memory while receiving: growth over " + count + " lines (MB)",
                       bench::format("%.1f", growthMB), "<= 40", growthMB <= 40);
}

// Clicks the output buttons in turn and times each from the click until the full command has been
// read at the other end of the line.
void benchClick(int clicks)
{
    OpenWindow window;
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(clicks));
    constexpr int warmUp = 50;
    // The 50 rounds with a negative i warm up caches and the first paints; they are checked like
    // the rest but not kept as samples.
    for (int i = -warmUp; i < clicks; ++i) {
        // Adding warmUp keeps the remainder from being negative. The first round gives output 1,
        // and after outputCount it starts again at 1.
        const int output = (i + warmUp) % protocol::outputCount + 1;
        // The output buttons are numbered from Button5, so output 1 is Button5.
        QPushButton* out = window.button(QStringLiteral("Button%1").arg(output + 4));
        const std::string expected = protocol::commandLine(protocol::commandText(output));

        std::string sent;
        const Clock::time_point start = Clock::now();
        out->click();
        // Look before running the event loop: bytes the click wrote at once count as at once.
        for (;;) {
            // Asks for the missing bytes only and does not wait. Anything sent beyond the expected
            // command stays in the line and would spoil the next click's comparison.
            sent += window.com3().read(expected.size() - sent.size(), 0ms);
            if (sent.size() >= expected.size() || Clock::now() - start > 2s)
                break;
            // Lets the window send what the click left to the event loop; without it such bytes
            // would never come and the 2 s limit would end the wait.
            QCoreApplication::processEvents();
        }
        const Clock::time_point end = Clock::now();
        // Compares the whole text, so a wrong command and one cut short by the time limit both
        // fail.
        if (sent != expected)
            throw std::runtime_error("click: OUT" + std::to_string(output) + " sent \"" + sent + "\"");
        if (i >= 0)
            samples.push_back(microseconds(end - start));
        settle(2ms); // the echo's paint and anything else the click left, before the next one
    }

    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    const double median = (samples[(n - 1) / 2] + samples[n / 2]) / 2;
    // In whole numbers this rounds 99% of n up and takes that rank. For 200 samples it is rank
    // 198, index 197, with two values above it; for 50 it is rank 50, the largest.
    const double p99 = samples[(n * 99 + 99) / 100 - 1]; // nearest rank
    bench::printInfo("click to line: median (ms), " + std::to_string(clicks) + " clicks",
                     bench::format("%.3f", median / 1000));
    bench::printFigure("click to line: p99 (ms)", bench::format("%.3f", p99 / 1000), "< 2", p99 < 2000);
    bench::printInfo("click to line: max (ms)", bench::format("%.3f", samples.back() / 1000));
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
    const LogLines& log = window.log()->lines();
    if (consumed != bytes.size() || log.characterCount() > qsizetype(protocol::maxLogCharacters))
        throw std::runtime_error("long lines: " + std::to_string(consumed) + " bytes read, log of " +
                                 std::to_string(log.characterCount()) + " characters");
    const std::string what = "window memory on long lines: growth over " + std::to_string(megabytes) +
                             " MB of " + std::to_string(line.size()) + "-byte lines (MB)";
    bench::printInfo("window memory on long lines: characters in the log after them",
                     std::to_string(log.characterCount()));
    bench::printFigure(what, bench::format("%.1f", growthMB), "<= 60", growthMB <= 60);
}

// Used for filling the log and for the name of the figure, so the two agree.
constexpr int earlierLines = 1000;

// The window's processor time while the feeder sends the paced bytes. With pace-port the window's
// handler is left out and the bytes are read from its port and dropped: what Qt's event loop and the
// port component take before the window does anything with them.
void benchPace(const bench::WindowBenchOptions& options, std::unique_ptr<test::PseudoTerminal> com3, int go,
               const bench::PacedBytes& paced)
{
    const QString uart = QString::fromStdString(options.uart);
    std::unique_ptr<OpenWindow> opened =
        uart.isEmpty() ? std::make_unique<OpenWindow>(std::move(com3)) : std::make_unique<OpenWindow>(uart);
    OpenWindow& window = *opened;
    // A session that has run a while: the log holds lines already, as it does after a few minutes.
    QStringList earlier;
    for (int i = 0; i < earlierLines; ++i)
        earlier << QStringLiteral("00,0001,C8:54,45,4C,56,4F,52,51,00,00,00,%1")
                       .arg(i % 100, 2, 10, QLatin1Char('0'));
    window.log()->appendLines(earlier.join(QLatin1Char('\n')));
    const bool portAlone = options.mode == bench::WindowBenchOptions::Mode::PacePort;
    if (portAlone) {
        serial::TApdComPort* port = window.form->port();
        QObject::disconnect(port, &serial::TApdComPort::OnTriggerAvail, window.form.get(), nullptr);
        QObject::connect(port, &serial::TApdComPort::OnTriggerAvail, window.form.get(),
                         [](serial::TApdComPort* CP, quint16 count) {
                             for (quint16 i = 0; i < count; ++i)
                                 CP->GetChar();
                         });
    }
    std::size_t consumed = 0, notifications = 0;
    bool measuring = false;
    bench::CpuTime cpuBefore;
    QEventLoop loop;
    QObject::connect(window.form->port(), &serial::TApdComPort::OnTriggerAvail, &loop,
                     [&](serial::TApdComPort*, quint16 count) {
                         consumed += count;
                         ++notifications;
                         if (!measuring && consumed >= paced.warmUpBytes) {
                             measuring = true;
                             notifications = 0;
                             cpuBefore = bench::cpuTime();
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
    const bench::CpuTime used = bench::cpuTime() - cpuBefore;
    const double cpu = used.total();
    if (consumed < paced.bytes.size() && uart.isEmpty())
        throw std::runtime_error("pace: " + std::to_string(consumed) + " of " +
                                 std::to_string(paced.bytes.size()) + " bytes read");
    const QString expectedLast = QString::fromLatin1(paced.bytes.substr(paced.bytes.size() - 45, 43));
    if (consumed >= paced.bytes.size() && !portAlone &&
        window.log()->lines().text(window.log()->lines().lastLine()) != expectedLast)
        throw std::runtime_error("pace: the last line did not reach the log");

    const double percent = 100 * cpu / paced.measuredSeconds();
    const std::string name =
        "processor time at the line's pace, " + bench::paceName(options.pattern, options.uart, options.fifo) +
        (portAlone ? ", the window's port alone (its handler left out)"
                   : ", window with a log of " + std::to_string(earlierLines) + " lines") +
        (options.bytesPerSecond == bench::lineBytesPerSecond
             ? ""
             : " at " + bench::format("%.0f B/s", options.bytesPerSecond));
    // The UART has the tighter bound: its FIFO hands over several bytes a wake-up.
    const double bound = uart.isEmpty() ? 2 : 1;
    if (!uart.isEmpty())
        bench::printLost(name, consumed, paced);
    bench::printInfo(name + ": bytes per notification",
                     bench::format("%.2f", static_cast<double>(consumed - paced.warmUpBytes) /
                                               static_cast<double>(notifications)));
    bench::printInfo(name + ": us of processor per notification",
                     bench::format("%.1f", cpu * 1e6 / static_cast<double>(notifications)));
    bench::printInfo(name + ": of which in the kernel (%)", bench::format("%.0f", 100 * used.system / cpu));
    if (portAlone)
        bench::printInfo(name + ": % of one core", bench::format("%.2f", percent));
    else
        bench::printFigure(name + ": % of one core", bench::format("%.2f", percent),
                           bench::format("<= %.0f", bound), percent <= bound);
}

// Each line's time from the feeder's writing of its last byte to the end of the log's paint that shows
// it: the paint is seen as it starts, and the time taken once it and the flush to the screen that
// follows it in the same update are done.
void benchLatency(const bench::WindowBenchOptions& options, std::unique_ptr<test::PseudoTerminal> com3,
                  int go, const bench::PacedBytes& paced)
{
    const QString uart = QString::fromStdString(options.uart);
    std::unique_ptr<OpenWindow> opened =
        uart.isEmpty() ? std::make_unique<OpenWindow>(std::move(com3)) : std::make_unique<OpenWindow>(uart);
    LogView* log = opened->log();
    std::vector<std::size_t> lineEnds;
    for (std::size_t i = 0; i < paced.bytes.size(); ++i)
        if (paced.bytes[i] == '\n')
            lineEnds.push_back(i);
    const qint64 firstLine = log->lines().lastLine() + 1; // the log's line for the feeder's first
    qint64 stamped = firstLine - 1;                       // the last line whose time is taken
    std::vector<double> shownAt(lineEnds.size(), -1);     // seconds from the go
    Clock::time_point goAt;

    struct PaintWatch : QObject {
        std::function<void()> painting;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                painting();
            return false;
        }
    } watch;
    watch.painting = [&] {
        const qint64 drawn = log->lines().lastLine();
        if (drawn <= stamped || !log->isFollowing())
            return;
        QMetaObject::invokeMethod(
            &watch,
            [&, drawn] {
                const double now = std::chrono::duration<double>(Clock::now() - goAt).count();
                for (qint64 line = std::max(stamped + 1, firstLine); line <= drawn; ++line)
                    if (const auto k = std::size_t(line - firstLine); k < shownAt.size())
                        shownAt[k] = now;
                stamped = std::max(stamped, drawn);
            },
            Qt::QueuedConnection);
    };
    log->viewport()->installEventFilter(&watch);

    std::size_t consumed = 0;
    QEventLoop loop;
    QObject::connect(opened->form->port(), &serial::TApdComPort::OnTriggerAvail, &loop,
                     [&](serial::TApdComPort*, quint16 count) { consumed += count; });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (consumed >= paced.bytes.size() && stamped >= firstLine + qint64(lineEnds.size()) - 1)
            loop.quit();
    });
    poll.start(100);
    QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(paced.at.back() * 1000) + 5000),
                       &loop, &QEventLoop::quit);
    goAt = Clock::now();
    if (::write(go, "g", 1) != 1)
        throw std::runtime_error("latency: the feeder is gone");
    loop.exec();

    const std::string name = "a line's time from its last byte to its pixels, " +
                             bench::paceName(options.pattern, options.uart, options.fifo);
    if (!uart.isEmpty())
        bench::printLost(name, consumed, paced);
    if (consumed != paced.bytes.size()) // lines lost on the way cannot be told apart
        throw std::runtime_error("latency: " + std::to_string(consumed) + " of " +
                                 std::to_string(paced.bytes.size()) + " bytes read");
    std::vector<double> samples;
    for (std::size_t k = 0; k < lineEnds.size(); ++k) {
        if (lineEnds[k] < paced.warmUpBytes)
            continue;
        if (shownAt[k] < 0)
            throw std::runtime_error("latency: line " + std::to_string(k) + " never showed");
        samples.push_back(1000 * (shownAt[k] - paced.at[lineEnds[k]]));
    }
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    const double p99 = samples[(n * 99 + 99) / 100 - 1]; // nearest rank
    bench::printInfo(name + ": median (ms), " + std::to_string(n) + " lines",
                     bench::format("%.2f", samples[(n - 1) / 2]));
    bench::printFigure(name + ": p99 (ms)", bench::format("%.2f", p99), "<= 33 (two frames)", p99 <= 33);
    bench::printInfo(name + ": max (ms)", bench::format("%.2f", samples.back()));
}

} // namespace

// The pseudo-terminal and the feeder exist before the application, so the feeder is forked from a
// process without threads. The UART in loopback mode is put back as it was when main returns, after
// the window has gone.
int main(int argc, char* argv[])
{
    bench::WindowBenchOptions options;
    try {
        options = bench::parseWindowBenchOptions(std::vector<std::string_view>(argv + 1, argv + argc));
    } catch (const bench::WindowBenchUsageError& error) {
        std::cerr << "window-bench: " << error.what() << "\nTry 'window-bench --help'.\n";
        return 2;
    }
    if (options.help) {
        std::cout << bench::windowBenchUsage;
        return 0;
    }
    using Mode = bench::WindowBenchOptions::Mode;
    std::unique_ptr<test::PseudoTerminal> pacedCom3;
    std::optional<test::LoopbackUart> uart;
    bench::PacedBytes paced;
    int go[2] = {-1, -1};
    pid_t feeder = -1;
    if (options.mode == Mode::Pace || options.mode == Mode::PacePort || options.mode == Mode::PaceFloor ||
        options.mode == Mode::Latency) {
        paced = bench::pacedBytes(options.pattern, options.seconds, options.bytesPerSecond);
        // The feeder writes to the device that the window then reads. On the UART that is one and
        // the same device, which the window holds in exclusive mode: the feeder opens it once the
        // window has it open, as root, who passes exclusive mode. (A feeder that opened it first
        // would be another program with the device open, which Velkast may rightly refuse; writing
        // through the window's own port would count the writing as the window's time.)
        int feederSide = -1;
        if (options.uart.empty()) {
            pacedCom3 = std::make_unique<test::PseudoTerminal>();
            feederSide = pacedCom3->controller();
        } else {
            if (options.mode != Mode::PaceFloor && ::geteuid() != 0) {
                std::cerr << "window-bench: writing to " << options.uart
                          << " beside the window's exclusive mode needs root\n";
                return 1;
            }
            uart.emplace(QString::fromStdString(options.uart));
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
            bench::feed(paced, feederSide, options.uart, options.fifo, go[0]);
        }
        ::close(go[0]);
        if (options.mode == Mode::PaceFloor) {
            const std::string path = options.uart.empty() ? pacedCom3->devicePath() : options.uart;
            const int status = bench::paceFloor(path, go[1], paced,
                                                bench::paceName(options.pattern, options.uart, options.fifo),
                                                !options.uart.empty());
            ::waitpid(feeder, nullptr, 0);
            return status;
        }
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    sendPaintsInTheConnection(); // as the program does, for a run on an X server
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("Velkast"));
    try {
        switch (options.mode) {
        case Mode::Receive:
            benchReceive(options.count);
            break;
        case Mode::Click:
            benchClick(static_cast<int>(options.count));
            break;
        case Mode::LongLines:
            benchLongLines(options.count);
            break;
        case Mode::Pace:
        case Mode::PacePort:
            benchPace(options, std::move(pacedCom3), go[1], paced);
            ::waitpid(feeder, nullptr, 0);
            break;
        case Mode::Latency:
            benchLatency(options, std::move(pacedCom3), go[1], paced);
            ::waitpid(feeder, nullptr, 0);
            break;
        case Mode::PaceFloor:
            break;
        }
    } catch (const std::exception& error) {
        std::cerr << "window-bench: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
