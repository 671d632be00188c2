// Velkast beside a peer terminal on the machine's own UART in loopback mode: GTKTerm (Debian's
// gtkterm), a general serial terminal, and the real Velkast window, each alone in turn on a private X
// server, both showing what they receive, fed by the same writer as window-bench's pace. Each
// program's processor time is read from outside, from the kernel's account of all its threads, and
// the X server's beside it: what a program spares itself by handing work to the server shows there.
//
//   peer-bench DEVICE [TURNS [SECONDS]]   (as root; default 5 turns of 20 s for each pattern)
#include "Figure.h"
#include "LoopbackUart.h"
#include "Pacing.h"
#include "RunningVelkast.h"
#include "XServer.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace velkast;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Seconds on a processor of every thread of a process, from /proc/PID/task/*/schedstat (its first
// field, in nanoseconds).
double processorSeconds(qint64 pid)
{
    double sum = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    // Each thread has its own account, so two threads with 1.5 s and 0.5 s give 2.0. A thread that
    // ends between the listing and the read has no file left to read and adds nothing.
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream schedstat(tasks.filePath(task + QStringLiteral("/schedstat")).toStdString());
        double nanoseconds = 0;
        if (schedstat >> nanoseconds)
            sum += nanoseconds / 1e9;
    }
    return sum;
}

// A program may set the modem lines as it opens the port, loopback mode among them: set again.
void keepLoopback(const QString& device)
{
    // O_NOCTTY keeps the port from becoming this process's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier. TIOCMBIS below sets only the bit given and leaves
    // the other modem lines as the program set them.
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        throw std::runtime_error("cannot open " + device.toStdString() + " beside the program");
    const int loop = 0x8000; // TIOCM_LOOP, which glibc's headers leave out
    ::ioctl(fd, TIOCMBIS, &loop);
    ::close(fd);
}

// Looks every 50 ms for up to 10 s, since a program opens the device some time after its start.
// False means that nobody held it in that time.
bool waitForHolder(const QString& device)
{
    for (const auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(50ms))
        if (!test::uartHolder(device).isEmpty())
            return true;
    return false;
}

// One program's turn: started, holding the device, fed the paced bytes; its share of one core while
// fed, after the warm-up lines.
class Turn {
public:
    // Destroying a Turn ends its program, and runTurn does so through a pointer to this base,
    // hence virtual.
    virtual ~Turn() = default;
    virtual qint64 pid() const = 0;
};

// The settings text names the port by its COM name, and the click on OPEN follows once the program
// object exists.
class VelkastTurn : public Turn {
public:
    explicit VelkastTurn(const QString& port) : program_("[Comport]\nComName=" + port.toUtf8() + "\n")
    {
        program_.click(QStringLiteral("OPEN"));
    }
    ~VelkastTurn() override
    {
        program_.closeWindow();
        program_.waitForExit();
    }
    qint64 pid() const override { return program_.pid().toLongLong(); }

private:
    test::RunningVelkast program_;
};

// Runs gtkterm with a temporary home folder, so the settings of the user who starts the bench play
// no part. The speed stands both in the settings file and on the command line; change the two
// together.
class GtkTermTurn : public Turn {
public:
    explicit GtkTermTurn(const QString& device)
    {
        // Without a settings file of its own it opens no port.
        QDir(home_.path()).mkdir(QStringLiteral(".config"));
        QFile settings(home_.filePath(QStringLiteral(".config/.gtktermrc")));
        if (!settings.open(QIODevice::WriteOnly) ||
            settings.write("[default]\nport = " + QFile::encodeName(device) +
                           "\nspeed = 19200\nbits = 8\nstopbits = 1\nparity = none\nflow = none\n"
                           "font = \"Monospace 10\"\n") < 0)
            throw std::runtime_error("cannot write gtkterm's settings");
        settings.close();
        // A copy of this process's environment, so gtkterm inherits the DISPLAY that main has set
        // and appears on the private X server.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home_.path()); // its settings, in a folder of its own
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("gtkterm"), {QStringLiteral("--port"), device,
                                                   QStringLiteral("--speed"), QStringLiteral("19200")});
        if (!process_.waitForStarted())
            throw std::runtime_error("gtkterm did not start (Debian's package gtkterm)");
    }
    ~GtkTermTurn() override
    {
        // Asks first, and kills only after 5 s without an exit. The last wait collects the process
        // after a kill; after a normal exit it has nothing to wait for.
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(5000);
    }
    qint64 pid() const override { return process_.processId(); }

private:
    // Declared before process_, so destroyed after it: the folder with the settings outlasts the
    // program that uses it.
    QTemporaryDir home_;
    QProcess process_;
};

// Shares of one core while a program was fed: its own and the X server's.
struct TurnShares {
    // In percent, summed over all threads: two threads each filling a core would give 200.
    double program = 0;
    double server = 0;
};

TurnShares runTurn(const std::string& who, const QString& device, const QString& port,
                   const bench::PacedBytes& paced, std::size_t fifo, qint64 serverPid)
{
    // Declared before the turn, so on return or on an exception the program ends first and the
    // UART object goes after it.
    test::LoopbackUart uart(device);
    if (const QString why = uart.setUp(); !why.isEmpty())
        throw std::runtime_error(why.toStdString());
    std::unique_ptr<Turn> turn;
    if (who == "Velkast")
        turn = std::make_unique<VelkastTurn>(port);
    else
        turn = std::make_unique<GtkTermTurn>(device);
    if (!waitForHolder(device))
        throw std::runtime_error(who + " did not open " + device.toStdString());
    // Only once the device is held: set earlier, the program's own opening could undo it.
    keepLoopback(device);
    std::this_thread::sleep_for(1s); // its first paints

    int go[2];
    if (::pipe(go) != 0)
        throw std::runtime_error("no pipe");
    // The child never comes back from feed(), so everything below the branch runs in the parent
    // alone.
    const pid_t feeder = ::fork();
    if (feeder == 0) {
        ::close(go[1]);
        bench::feed(paced, -1, device.toStdString(), fifo, go[0]);
    }
    ::close(go[0]);
    // Taken just before the go, so the times in `paced` count from nearly the same moment here and
    // in the feeder.
    const Clock::time_point start = Clock::now();
    if (::write(go[1], "g", 1) != 1)
        throw std::runtime_error("the feeder is gone");
    const auto at = [&](double seconds) {
        return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    // Measuring begins when the last warm-up byte is due, which needs at least one warm-up byte.
    // measuredSeconds() counts from the same byte.
    std::this_thread::sleep_until(at(paced.at[paced.warmUpBytes - 1]));
    const double before = processorSeconds(turn->pid());
    const double serverBefore = processorSeconds(serverPid);
    // The 0.2 s past the last byte take in the work that byte still causes; the divisor below has
    // the same 0.2 s.
    std::this_thread::sleep_until(at(paced.at.back() + 0.2));
    const double used = processorSeconds(turn->pid()) - before;
    const double serverUsed = processorSeconds(serverPid) - serverBefore;
    ::waitpid(feeder, nullptr, 0);
    ::close(go[1]);
    // With 19.8 s measured the window is 20 s, and 0.4 s of processor time in it is 2 % of one
    // core.
    const double seconds = paced.measuredSeconds() + 0.2;
    return {100 * used / seconds, 100 * serverUsed / seconds};
}

// Sorts a copy, so the caller's values stay in turn order for list(). With five values both
// indexes are 2, with four they are 1 and 2 and the mean of the two counts. An empty list has no
// median; main's check for at least one turn rules it out.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return (values[(n - 1) / 2] + values[n / 2]) / 2;
}

std::string list(const std::vector<double>& values)
{
    std::string text;
    for (const double value : values) {
        if (!text.empty())
            text += ' ';
        text += bench::format("%.2f", value);
    }
    return text;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: peer-bench DEVICE [TURNS [SECONDS]]\n");
        return 2;
    }
    const QString device = QString::fromLocal8Bit(argv[1]);
    int turns = 5;
    double seconds = 20;
    // Text that is no number leaves the default of 5 turns, while atof below makes 0 of such text,
    // which the check on seconds refuses.
    if (argc > 2)
        std::from_chars(argv[2], argv[2] + std::strlen(argv[2]), turns);
    if (argc > 3)
        seconds = std::atof(argv[3]);
    const int number = test::fixedTablePort(device);
    if (number == 0 || ::geteuid() != 0 || turns < 1 || seconds <= 0) {
        std::fprintf(stderr, "peer-bench: %s must be one of /dev/ttyS0 to /dev/ttyS7, run as root\n",
                     argv[1]);
        return 2;
    }
    const QString port = QStringLiteral("COM%1").arg(number);
    // The canonical path follows links, so a link to /dev/ttyS0 also ends in ttyS0, the name under
    // which sysfs lists the port.
    const std::string rxTrigger = "/sys/class/tty/" +
                                  QFileInfo(device).canonicalFilePath().section('/', -1).toStdString() +
                                  "/rx_trig_bytes";
    std::size_t fifo = 1;
    // A port without this attribute is fed byte by byte. A failed extraction may store 0, so the 1
    // is set again.
    if (std::ifstream trigger(rxTrigger); !(trigger >> fifo))
        fifo = 1;

    std::unique_ptr<test::XServer> server;
    try {
        server = std::make_unique<test::XServer>();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "peer-bench: %s\n", error.what());
        return 1;
    }
    // DISPLAY and QT_QPA_PLATFORM must be set before QGuiApplication is constructed, as it picks
    // its platform and connects to the display there.
    qputenv("DISPLAY", server->display().toUtf8());
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);

    try {
        for (const std::string pattern : {"answer-back", "back-to-back"}) {
            // Made once for each pattern, so both programs get the same bytes at the same times in
            // every turn.
            const bench::PacedBytes paced = bench::pacedBytes(pattern, seconds, bench::lineBytesPerSecond);
            std::map<std::string, std::vector<double>> shares, serverShares, withServer;
            // The programs alternate within each turn, so a slow change in the machine's load
            // falls on both rather than on one.
            for (int turn = 0; turn < turns; ++turn)
                for (const std::string who : {"Velkast", "GTKTerm"}) {
                    const TurnShares used = runTurn(who, device, port, paced, fifo, server->pid());
                    shares[who].push_back(used.program);
                    serverShares[who].push_back(used.server);
                    // Added turn by turn, because the median of sums is not the sum of medians:
                    // programs 1, 2, 9 with servers 9, 2, 1 give sums 10, 4, 10 and median 10,
                    // where the two medians add up to 4.
                    withServer[who].push_back(used.program + used.server);
                }
            const std::string name = "beside GTKTerm, " +
                                     bench::paceName(pattern, device.toStdString(), fifo) + ", " +
                                     std::to_string(turns) + " turns each";
            const double velkast = median(shares["Velkast"]);
            const double gtkterm = median(shares["GTKTerm"]);
            bench::printInfo(name + ": Velkast, % of one core (median; turns " + list(shares["Velkast"]) +
                                 ")",
                             bench::format("%.2f", velkast));
            bench::printInfo(name + ": GTKTerm, % of one core (median; turns " + list(shares["GTKTerm"]) +
                                 ")",
                             bench::format("%.2f", gtkterm));
            for (const std::string who : {"Velkast", "GTKTerm"})
                bench::printInfo(name + ": the X server while " + who +
                                     " was fed, % of one core (median; turns " + list(serverShares[who]) +
                                     ")",
                                 bench::format("%.2f", median(serverShares[who])));
            // Met when Velkast needs at most half of GTKTerm's time: 1.00 against 2.10 meets it,
            // 1.00 against 1.90 does not. The comparison uses the unrounded medians, so 0.504
            // prints as 0.50 and still misses.
            bench::printFigure(name + ": Velkast's processor time against GTKTerm's",
                               bench::format("%.2f", velkast / gtkterm), "<= 0.5", velkast <= gtkterm / 2);
            bench::printInfo(
                name + ": the same, each with the X server's time added",
                bench::format("%.2f", median(withServer["Velkast"]) / median(withServer["GTKTerm"])));
        }
    } catch (const std::exception& error) {
        // One failed turn ends the whole run; figures already printed for an earlier pattern
        // stand.
        std::fprintf(stderr, "peer-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
