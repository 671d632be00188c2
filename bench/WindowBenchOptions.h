#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velkast::bench {

extern const std::string_view windowBenchUsage;

// What window-bench is asked to measure. The arguments after the mode come in their order; the options
// go anywhere.
struct WindowBenchOptions {
    enum class Mode { Receive, Click, LongLines, Pace, PacePort, PaceFloor, Latency };

    Mode mode = Mode::Receive;
    std::size_t count = 0; // lines, clicks or megabytes
    // pace, pace-port, pace-floor and latency
    std::string pattern; // "answer-back" or "back-to-back"
    double seconds = 20;
    double bytesPerSecond = 0;
    std::string uart; // empty: a pseudo-terminal
    std::size_t fifo = 1;
    bool help = false;
};

// The command line does not say what to measure: the message says why.
class WindowBenchUsageError : public std::runtime_error {
public:
    WindowBenchUsageError(const std::string& message, const std::string& argument)
        : std::runtime_error(message), argument_(argument)
    {
    }

    const std::string& argument() const { return argument_; } // the argument at fault; empty if none is

private:
    std::string argument_;
};

// The arguments after the program's name.
WindowBenchOptions parseWindowBenchOptions(const std::vector<std::string_view>& arguments);

} // namespace velkast::bench
