#pragma once

// What the serve benchmarks share: velkast-sim and velkast-ctl serve as child processes, and reading
// a process's processor time and memory from /proc (Linux).

#include "SimulatorProcess.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velkast::bench {

// Processor time a process has used so far, in ms (the scheduler's own count, in nanoseconds).
double processorMs(pid_t pid);
// A field of /proc/PID/status in MB (10^6 bytes): VmRSS, VmHWM...
double statusMB(pid_t pid, const std::string& name);
// A field of /proc/PID/smaps_rollup in MB: Pss, Private_Dirty...
double rollupMB(pid_t pid, const std::string& name);
// The value at fraction p (0..1) of the sorted values; `values` must not be empty.
double percentile(std::vector<double> values, double p);

// The simulated radio module on a link in `folder`, its unit's outputs kept in a state file.
struct Simulator {
    Simulator(const std::filesystem::path& folder, const std::string& name,
              std::vector<std::string> options = {"--delay", "0"});
    // The unit's outputs as a mask, bit n-1 for output n.
    int outputs() const;

    std::filesystem::path link;
    std::filesystem::path state;
    test::SimulatorProcess process;
};

// velkast-ctl serve for one station, ended (SIGTERM, then SIGKILL) and reaped whatever happens.
class Serve {
public:
    struct Options {
        std::string executable; // velkast-ctl
        std::string station;
        std::filesystem::path port;
        std::string broker; // mqtt://HOST:PORT
        bool discovery = false;
        // Its standard error to a pipe whose reading end errors() gives, for the caller to read;
        // else the caller's own.
        bool captureErrors = false;
    };

    explicit Serve(const Options& options);
    ~Serve();
    Serve(const Serve&) = delete;
    Serve& operator=(const Serve&) = delete;
    pid_t pid() const { return pid_; }
    int errors() const { return errors_; }

private:
    pid_t pid_ = -1;
    int errors_ = -1;
};

} // namespace velkast::bench
