/*
 * Starts and stops the child processes a bench measures, and reads their cost from /proc. A
 * Simulator provides the device link that a Serve is given as its port, so it has to exist first
 * and outlive it. Both Serve constructors only assemble arguments; spawn launches the process, and
 * the destructor ends and reaps it. The readers at the end take a pid and need that process still
 * to be running.
 */
#include "ServeProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velkast::bench {

namespace {

// Reads word by word until the name with its colon, then takes the number after it as KiB: 2000
// gives 2.048 MB. A missing file or field gives -1.
double fieldMB(const std::string& path, const std::string& name)
{
    std::ifstream file(path);
    std::string field;
    while (file >> field) {
        if (field == name + ":") {
            long kib = -1;
            file >> kib;
            return static_cast<double>(kib) * 1024 / 1e6;
        }
    }
    return -1;
}

} // namespace

Simulator::Simulator(const std::filesystem::path& folder, const std::string& name,
                     std::vector<std::string> options)
    : link(folder / name), state(folder / (name + ".state")),
      process(
          [&] {
              // Reads link and state, so both members must be declared before process. The two
              // paths go after the caller's options.
              options.insert(options.end(), {"--state", state.string(), link.string()});
              return options;
          }(),
          test::SimulatorProcess::Errors::Inherited)
{
    process.awaitReady(link.string());
}

int Simulator::outputs() const
{
    std::ifstream file(state);
    std::string hex;
    file >> hex;
    // The file holds the outputs as a hex mask, bit 0 for output 1: "0A" gives 10, outputs 2 and 4
    // on. An empty or missing file makes stoul throw.
    return static_cast<int>(std::stoul(hex, nullptr, 16));
}

Serve::Serve(const std::vector<std::string>& arguments)
{
    spawn(VELKAST_CTL_EXECUTABLE, arguments, false);
}

Serve::Serve(const Options& options)
{
    std::vector<std::string> arguments{"--station",           options.station, "--port",
                                       options.port.string(), "--broker",      options.broker};
    if (!options.discovery)
        arguments.push_back("--no-discovery");
    spawn(options.executable.empty() ? std::string(VELKAST_CTL_EXECUTABLE) : options.executable, arguments,
          options.captureErrors);
}

void Serve::spawn(const std::string& executable, const std::vector<std::string>& arguments,
                  bool captureErrors)
{
    std::vector<std::string> all{executable, "serve"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of `all`, which must stay unchanged until the spawn
    // call returns.
    std::vector<char*> argv;
    for (const std::string& argument : all)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    int pipe[2] = {-1, -1};
    if (captureErrors) {
        // Close-on-exec keeps both pipe ends out of the child; the copy made on its stderr does
        // not inherit the flag.
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
        ::posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
    }
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a reader of errors_ sees end of file once the child's
    // stderr closes.
    if (captureErrors) {
        ::close(pipe[1]);
        errors_ = pipe[0];
    }
    // posix_spawn returns the error number instead of setting errno.
    if (spawned != 0)
        throw std::runtime_error("cannot start " + executable + " serve: " + std::strerror(spawned));
}

Serve::~Serve()
{
    ::kill(pid_, SIGTERM);
    bool ended = false;
    // Up to 100 polls 20 ms apart give serve about 2 s to end on SIGTERM before it is killed. A
    // successful waitpid also reaps it, so no zombie stays.
    for (int i = 0; i < 100 && !ended; ++i) {
        ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (errors_ >= 0)
        ::close(errors_);
}

std::vector<std::string> mqttArguments(const std::string& station, const std::filesystem::path& port,
                                       const test::MosquittoBroker& broker)
{
    return {"--station", station, "--port", port.string(), "--broker", broker.url(), "--no-discovery"};
}

std::filesystem::path benchFolder(const std::string& program, const std::string& what)
{
    // The pid keeps benches running at the same time in separate folders. Removing the folder is
    // up to the caller.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / (program + "-" + what + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

double processorMs(pid_t pid)
{
    // The first field is time spent on the processor in nanoseconds, counted since the start, so
    // callers subtract two readings.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = -1;
    stat >> ns;
    return ns / 1e6;
}

double statusMB(pid_t pid, const std::string& name)
{
    return fieldMB("/proc/" + std::to_string(pid) + "/status", name);
}

double rollupMB(pid_t pid, const std::string& name)
{
    return fieldMB("/proc/" + std::to_string(pid) + "/smaps_rollup", name);
}

} // namespace velkast::bench
