// velkast-ctl as scripts run it:
//   ctl-bench press [runs]      `velkast-ctl press 1` against the simulator (no answer-back delay), and
//                               the floor program (ctl-floor) that opens the device, writes the same 28
//                               bytes and reads until the answer-back; taken in turns. Wall time from
//                               the start to the exit and to the command's arrival at the simulator
//                               (its record file changing), median and 95th percentile; processor time
//                               (user and system, as wait4 reports it), median; peak RSS.
//   ctl-bench ports [runs]      `velkast-ctl ports` (a copy with a settings file naming a pseudo-terminal
//                               as COM3, the fixed table for the rest), and the floor (ctl-floor --list)
//                               that tells which of the same 32 devices exist and prints them; in turns.
//                               Wall and processor time, medians.
//   ctl-bench monitor [seconds] `velkast-ctl monitor` while answer-back lines arrive back to back at the
//                               line's pace (1920 B/s, one byte at a time, as the paced simulator sends
//                               them): its processor time per second.
#include "AnswerBackLine.h"
#include "Figure.h"
#include "Samples.h"
#include "SimulatorProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using velkast::bench::Clock;
using velkast::bench::milliseconds;
using velkast::bench::percentile;
namespace fs = std::filesystem;

namespace {

pid_t spawn(const std::vector<std::string>& arguments, int stdoutFd = -1)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0)
        ::posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    if (stdoutFd >= 0)
        ::posix_spawn_file_actions_adddup2(&actions, stdoutFd, 2);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error("cannot start " + arguments[0]);
    return pid;
}

// The simulated radio module on a link in `folder`, recording what it receives.
struct Simulator {
    explicit Simulator(const fs::path& folder)
        : link(folder / "radio"), record(folder / "received"),
          process({"--delay", "0", "--record", record.string(), link.string()},
                  velkast::test::SimulatorProcess::Errors::Inherited)
    {
        process.awaitReady(link.string());
    }
    fs::path link;
    fs::path record;
    velkast::test::SimulatorProcess process;
};

struct Run {
    double total = 0;   // ms, start to exit
    double command = 0; // ms, start to the command at the simulator
    double cpu = 0;     // ms of processor time, user and system
    long peakKb = 0;
    int status = -1;
};

double millisecondsOf(const timeval& time)
{
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
}

// Waits for the process (ended after 30 s, and then counted as failed) and fills in what wait4 tells.
void awaitExit(pid_t pid, Clock::time_point start, Run& run)
{
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd ended{exited, POLLIN, 0};
    if (exited < 0 || ::poll(&ended, 1, 30000) != 1)
        ::kill(pid, SIGKILL);
    if (exited >= 0)
        ::close(exited);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.total = milliseconds(Clock::now() - start);
    run.cpu = millisecondsOf(usage.ru_utime) + millisecondsOf(usage.ru_stime);
    run.peakKb = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One run of a program whose command reaches the simulator: the record file changes when the
// line has arrived whole.
Run timeRun(const std::vector<std::string>& arguments, const Simulator& sim)
{
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(watch, sim.record.c_str(), IN_MODIFY);
    Run run;
    const auto start = Clock::now();
    const pid_t pid = spawn(arguments);
    std::thread watcher([&] {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 10000) == 1)
            run.command = milliseconds(Clock::now() - start);
    });
    awaitExit(pid, start, run);
    watcher.join();
    ::close(watch);
    return run;
}

// One run of a program whose output goes to /dev/null.
Run timeQuietRun(const std::vector<std::string>& arguments)
{
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    Run run;
    const auto start = Clock::now();
    const pid_t pid = spawn(arguments, sink);
    ::close(sink);
    awaitExit(pid, start, run);
    return run;
}

int benchPress(int runs)
{
    const fs::path folder = fs::temp_directory_path() / ("ctl-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    int result = 0;
    {
        Simulator sim(folder);
        const std::vector<std::string> ctl = {VELKAST_CTL_EXECUTABLE, "press",  "1", "--port",
                                              sim.link.string(),      "--quiet"};
        const std::vector<std::string> floor = {CTL_FLOOR_EXECUTABLE, sim.link.string()};
        std::vector<double> ctlTotal, ctlCommand, ctlCpu, floorTotal, floorCommand, floorCpu;
        long peakKb = 0;
        for (int i = -2; i < runs; ++i) { // two warm-up runs each
            const Run c = timeRun(ctl, sim);
            const Run f = timeRun(floor, sim);
            if (c.status != 0 || f.status != 0)
                throw std::runtime_error("press: velkast-ctl ended with " + std::to_string(c.status) +
                                         ", the floor with " + std::to_string(f.status));
            if (i < 0)
                continue;
            ctlTotal.push_back(c.total);
            ctlCommand.push_back(c.command);
            ctlCpu.push_back(c.cpu);
            floorTotal.push_back(f.total);
            floorCommand.push_back(f.command);
            floorCpu.push_back(f.cpu);
            peakKb = std::max(peakKb, c.peakKb);
        }
        const double ctlMedian = percentile(ctlTotal, 0.5);
        const double floorMedian = percentile(floorTotal, 0.5);
        const double bound = floorMedian + 3;
        using velkast::bench::format;
        velkast::bench::printFigure(
            "velkast-ctl press 1, start to exit, median (" + std::to_string(runs) + " pairs)",
            format("%.1f ms", ctlMedian), format("<= floor + 3 ms = %.1f ms", bound), ctlMedian <= bound);
        const double cpuRatio = percentile(ctlCpu, 0.5) / percentile(floorCpu, 0.5);
        velkast::bench::printFigure("velkast-ctl press 1, processor time / the floor's, medians",
                                    format("%.2f", cpuRatio) + format(" (%.2f ms", percentile(ctlCpu, 0.5)) +
                                        format(" against %.2f ms)", percentile(floorCpu, 0.5)),
                                    "<= 2", cpuRatio <= 2);
        velkast::bench::printInfo("velkast-ctl press 1, start to exit, p95",
                                  format("%.1f ms", percentile(ctlTotal, 0.95)));
        velkast::bench::printInfo("velkast-ctl press 1, start to the command at the module, median / p95",
                                  format("%.1f ms", percentile(ctlCommand, 0.5)) + " / " +
                                      format("%.1f ms", percentile(ctlCommand, 0.95)));
        velkast::bench::printInfo(
            "floor (open, 28 bytes, read to the answer-back), start to exit, median / p95",
            format("%.1f ms", floorMedian) + " / " + format("%.1f ms", percentile(floorTotal, 0.95)));
        velkast::bench::printInfo("floor, start to the command at the module, median / p95",
                                  format("%.1f ms", percentile(floorCommand, 0.5)) + " / " +
                                      format("%.1f ms", percentile(floorCommand, 0.95)));
        const double peakMb = static_cast<double>(peakKb) * 1024 / 1e6;
        velkast::bench::printFigure("velkast-ctl press 1, peak resident memory", format("%.1f MB", peakMb),
                                    "<= 20 MB", peakMb <= 20);
        result = 0;
    }
    fs::remove_all(folder);
    return result;
}

// The fixed table's device of port n, as velkast-ctl's map gives it without a [Devices] entry.
std::string fixedDevice(int n)
{
    if (n <= 8)
        return "/dev/ttyS" + std::to_string(n - 1);
    if (n <= 20)
        return "/dev/ttyUSB" + std::to_string(n - 9);
    return "/dev/ttyACM" + std::to_string(n - 21);
}

int benchPorts(int runs)
{
    const fs::path folder = fs::temp_directory_path() / ("ctl-bench-ports-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    int controller = -1, device = -1;
    char name[256] = {};
    if (::openpty(&controller, &device, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty");
    ::fcntl(controller, F_SETFD, FD_CLOEXEC);
    ::fcntl(device, F_SETFD, FD_CLOEXEC);
    // velkast-ctl reads the settings file beside it.
    const fs::path ctl = folder / "velkast-ctl";
    fs::copy_file(VELKAST_CTL_EXECUTABLE, ctl);
    std::ofstream(folder / "Velkast.ini") << "[Devices]\nCOM3=" << name << "\n";
    std::vector<std::string> floor = {CTL_FLOOR_EXECUTABLE, "--list"};
    for (int n = 1; n <= 32; ++n)
        floor.push_back(n == 3 ? std::string(name) : fixedDevice(n));

    std::vector<double> ctlTotal, ctlCpu, floorTotal, floorCpu;
    for (int i = -2; i < runs; ++i) { // two warm-up runs each
        const Run c = timeQuietRun({ctl.string(), "ports"});
        const Run f = timeQuietRun(floor);
        if (c.status != 0 || f.status != 0)
            throw std::runtime_error("ports: velkast-ctl ended with " + std::to_string(c.status) +
                                     ", the floor with " + std::to_string(f.status));
        if (i < 0)
            continue;
        ctlTotal.push_back(c.total);
        ctlCpu.push_back(c.cpu);
        floorTotal.push_back(f.total);
        floorCpu.push_back(f.cpu);
    }
    ::close(controller);
    ::close(device);
    fs::remove_all(folder);

    using velkast::bench::format;
    const double ctlMedian = percentile(ctlTotal, 0.5);
    const double bound = percentile(floorTotal, 0.5) + 3;
    velkast::bench::printFigure(
        "velkast-ctl ports, start to exit, median (" + std::to_string(runs) + " pairs)",
        format("%.1f ms", ctlMedian), format("<= floor + 3 ms = %.1f ms", bound), ctlMedian <= bound);
    velkast::bench::printInfo("floor (the same devices listed), start to exit, median",
                              format("%.1f ms", percentile(floorTotal, 0.5)));
    const double cpuRatio = percentile(ctlCpu, 0.5) / percentile(floorCpu, 0.5);
    velkast::bench::printFigure("velkast-ctl ports, processor time / the floor's, medians",
                                format("%.2f", cpuRatio) + format(" (%.2f ms", percentile(ctlCpu, 0.5)) +
                                    format(" against %.2f ms)", percentile(floorCpu, 0.5)),
                                "<= 2", cpuRatio <= 2);
    return 0;
}

// Processor time of a process so far, in seconds (utime and stime from /proc).
double cpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14)
            user = std::stoull(field);
        if (n == 15)
            system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Whether the process holds the device open with at least `descriptors` descriptors (velkast-ctl: the
// port and the flock that holds it).
bool holdsDevice(pid_t pid, const std::string& device, int descriptors)
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == device)
            ++count;
    }
    return count >= descriptors;
}

// Processor time per second of a program reading one pseudo-terminal, while answer-backs arrive back
// to back, one byte at a time at the line's pace; one second to warm up first.
double paced(const std::vector<std::string>& program, double seconds)
{
    int controller = -1, device = -1;
    char name[256] = {};
    if (::openpty(&controller, &device, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty");
    termios raw{};
    ::tcgetattr(device, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(device, TCSANOW, &raw);
    ::fcntl(controller, F_SETFD, FD_CLOEXEC);
    ::fcntl(device, F_SETFD, FD_CLOEXEC);
    std::vector<std::string> arguments = program;
    arguments.push_back(name);
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawn(arguments, sink);
    ::close(sink);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!holdsDevice(pid, name, program[0] == VELKAST_CTL_EXECUTABLE ? 2 : 1)) {
        if (Clock::now() > deadline)
            throw std::runtime_error("monitor: the port was not opened");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    const std::string on = velkast::test::answerBackLine("00", "01");
    const std::string off = velkast::test::answerBackLine("04", "01");
    const double warmUp = 1.0;
    const auto bytes = static_cast<std::size_t>((warmUp + seconds) * velkast::bench::lineBytesPerSecond);
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    double cpuAtWarm = 0;
    Clock::time_point wallAtWarm;
    for (std::size_t i = 0; i < bytes; ++i) {
        const double at = static_cast<double>(i) / velkast::bench::lineBytesPerSecond;
        const auto ns = static_cast<long long>(at * 1e9) + start.tv_nsec;
        timespec when{start.tv_sec + static_cast<time_t>(ns / 1'000'000'000),
                      static_cast<long>(ns % 1'000'000'000)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) != 0) {
        }
        const std::string& line = (i / on.size()) % 2 == 0 ? on : off;
        const char byte = line[i % line.size()];
        while (::write(controller, &byte, 1) != 1) {
        }
        if (i == static_cast<std::size_t>(warmUp * velkast::bench::lineBytesPerSecond)) {
            cpuAtWarm = cpuSeconds(pid);
            wallAtWarm = Clock::now();
        }
    }
    const double cpu = cpuSeconds(pid) - cpuAtWarm;
    const double wall = std::chrono::duration<double>(Clock::now() - wallAtWarm).count();
    // velkast-ctl ends cleanly on SIGTERM; the floor just ends.
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(controller);
    ::close(device);
    if (program[0] == VELKAST_CTL_EXECUTABLE && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
        throw std::runtime_error("velkast-ctl monitor did not end cleanly on SIGTERM");
    return 100 * cpu / wall;
}

int benchMonitor(double seconds)
{
    using velkast::bench::format;
    const double ctl = paced({VELKAST_CTL_EXECUTABLE, "monitor", "--port"}, seconds);
    const double floor = paced({CTL_FLOOR_EXECUTABLE, "--watch"}, seconds);
    velkast::bench::printFigure("velkast-ctl monitor, answer-backs back to back at 1920 B/s, processor time",
                                format("%.2f %% of a core", ctl), "<= 0.5 %", ctl <= 0.5);
    velkast::bench::printInfo("floor (a poll and a read per wake-up, no Qt), the same line",
                              format("%.2f %% of a core", floor));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const std::string what = argc > 1 ? argv[1] : "";
        if (what == "press")
            return benchPress(argc > 2 ? std::atoi(argv[2]) : 20);
        if (what == "ports")
            return benchPorts(argc > 2 ? std::atoi(argv[2]) : 20);
        if (what == "monitor")
            return benchMonitor(argc > 2 ? std::atof(argv[2]) : 20);
        std::cerr << "usage: ctl-bench press [runs] | ports [runs] | monitor [seconds]\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "ctl-bench: " << error.what() << '\n';
        return 1;
    }
}
