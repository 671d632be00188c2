/*
 * Plays answer-back traffic at a serial line's pace and measures what a bare reader spends on it.
 * pacedBytes fixes the timetable before anything is sent, feed writes it out against the monotonic
 * clock, and paceFloor uses it to know when warm-up is over and how long the measured part lasts.
 * The reader opens its device first and then writes one byte to `go`, which releases the feeder.
 */
#include "Pacing.h"

#include "AnswerBackLine.h"
#include "Figure.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace velkast::bench {

PacedBytes pacedBytes(const std::string& pattern, double seconds, double bytesPerSecond)
{
    // Alternately on and off, so that a window repaints its indicator as in use.
    const std::string on = velkast::test::answerBackLine("00", "01");
    const std::string off = velkast::test::answerBackLine("04", "01");
    constexpr std::size_t warmUpLines = 10;
    PacedBytes paced;
    paced.byteSeconds = 1 / bytesPerSecond;
    double lineStart = 0;
    // The count is tested first because warmUpBytes stays 0 until the tenth line is in, and
    // at[warmUpBytes - 1] would be out of range.
    for (std::size_t n = 0; n < warmUpLines || lineStart - paced.at[paced.warmUpBytes - 1] < seconds; ++n) {
        const std::string& line = n % 2 == 0 ? on : off;
        for (std::size_t i = 0; i < line.size(); ++i) {
            paced.bytes += line[i];
            paced.at.push_back(lineStart + static_cast<double>(i) / bytesPerSecond);
        }
        if (n + 1 == warmUpLines)
            paced.warmUpBytes = paced.bytes.size();
        // Counted from the line's start, not its end: at 1920 B/s a 48-byte line would take 25 ms
        // and leave 25 ms of silence.
        lineStart = pattern == "answer-back" ? lineStart + 0.050
                                             : lineStart + static_cast<double>(line.size()) / bytesPerSecond;
    }
    return paced;
}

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
        // With fifo 8, 20 bytes before a pause go out as 8, 8 and 4. Back-to-back lines are one
        // byte time apart, so a group may span two of them; the factor 1.5 keeps rounding from
        // looking like a pause.
        const bool silence =
            i + 1 == paced.bytes.size() || paced.at[i + 1] - paced.at[i] > 1.5 * paced.byteSeconds;
        if (i + 1 - from < fifo && !silence)
            continue;
        // Due times are absolute, so a late write does not delay the later ones. Nanoseconds carry
        // into seconds: 0.7 s after a start at .5 s makes 1,200,000,000, one second and
        // 200,000,000 ns.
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

CpuTime cpuTime()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

std::string paceName(const std::string& pattern, const std::string& uart, std::size_t fifo)
{
    std::string name = uart.empty() ? pattern : pattern + " on " + uart + " (loopback)";
    if (fifo > 1)
        name += ", " + std::to_string(fifo) + " bytes at a time";
    return name;
}

void printLost(const std::string& name, std::size_t consumed, const PacedBytes& paced)
{
    // Console bytes can push consumed past what was sent; the min then gives 0 lost instead of
    // letting the unsigned subtraction wrap.
    printInfo(name + ": bytes lost by the UART",
              std::to_string(paced.bytes.size() - std::min(consumed, paced.bytes.size())) + " of " +
                  std::to_string(paced.bytes.size()));
}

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
        // Thirty seconds without a byte fail the run; once a lossy one is measuring, two seconds
        // of silence end it and its figures are still printed.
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
        // The read that completes the warm-up is left out of both figures, since they start after
        // it.
        if (!measuring && consumed >= paced.warmUpBytes) {
            measuring = true;
            notifications = 0;
            before = cpuTime();
        }
    }
    const CpuTime used = cpuTime() - before;
    const std::string name =
        "processor time at the line's pace, " + what + ", floor (a bare poll and read per wake-up, no Qt)";
    if (lossy)
        printLost(name, consumed, paced);
    // Divided by the scheduled span, not elapsed time: 0.05 s of processor over 20 s gives 0.25 %.
    printInfo(name + ": % of one core", format("%.2f", 100 * used.total() / paced.measuredSeconds()));
    printInfo(name + ": us of processor per wake-up",
              format("%.1f", used.total() * 1e6 / static_cast<double>(notifications)));
    ::close(device);
    return 0;
}

} // namespace velkast::bench
