#pragma once

// What the serve benchmarks run and read from outside:
//   Simulator      velkast-sim on a link in a folder (without answer-back delay unless told other
//                  options), its unit's outputs kept in a state file
//   Serve          velkast-ctl serve as a child process, ended and reaped whatever happens
//   mqttArguments  serve's arguments for one station on a broker
//   processorMs    a process's processor time so far
//   statusMB       a field of /proc/PID/status; rollupMB, one of /proc/PID/smaps_rollup
//   benchFolder    a temporary folder for one benchmark's links and files

#include "MosquittoBroker.h"
#include "SimulatorProcess.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velkast::bench {

struct Simulator {
    Simulator(const std::filesystem::path& folder, const std::string& name,
              std::vector<std::string> options = {"--delay", "0"});
    // The unit's outputs as a mask, bit n-1 for output n.
    int outputs() const;

    std::filesystem::path link;
    std::filesystem::path state;
    test::SimulatorProcess process;
};

// velkast-ctl serve; SIGTERM when it ends, then SIGKILL.
class Serve {
public:
    // One station on a broker.
    struct Options {
        std::string executable; // velkast-ctl; empty: the one built beside the benchmarks
        std::string station;
        std::filesystem::path port;
        std::string broker; // mqtt://HOST:PORT
        bool discovery = false;
        // Its standard error to a pipe whose reading end errors() gives, for the caller to read;
        // else the caller's own.
        bool captureErrors = false;
    };

    // With `arguments` after "serve".
    explicit Serve(const std::vector<std::string>& arguments);
    explicit Serve(const Options& options);
    ~Serve();
    Serve(const Serve&) = delete;
    Serve& operator=(const Serve&) = delete;
    pid_t pid() const { return pid_; }
    int errors() const { return errors_; }

private:
    void spawn(const std::string& executable, const std::vector<std::string>& arguments, bool captureErrors);

    pid_t pid_ = -1;
    int errors_ = -1;
};

// --station STATION --port PORT --broker URL --no-discovery
std::vector<std::string> mqttArguments(const std::string& station, const std::filesystem::path& port,
                                       const test::MosquittoBroker& broker);

// A new folder of the benchmark's own under the system's temporary one: PROGRAM-WHAT-PID.
std::filesystem::path benchFolder(const std::string& program, const std::string& what);

// In ms (the scheduler's own count, in nanoseconds); negative when the process is gone.
double processorMs(pid_t pid);

// In MB (10^6 bytes), for fields given in kB such as VmHWM or Pss; -1 when there is none.
double statusMB(pid_t pid, const std::string& name);
double rollupMB(pid_t pid, const std::string& name);

} // namespace velkast::bench
