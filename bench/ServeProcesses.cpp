/*
 * Runs the simulator and velkast-ctl serve as child processes and reads from /proc what a process
 * has used. A Simulator's link can be the port of a Serve, whose pid then goes to the processor
 * and memory readers. Both types tie the child to the object's life, so readings must be taken
 * while the object still exists.
 */
#include "ServeProcesses.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velkast::bench {

namespace fs = std::filesystem;

double processorMs(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = -1;
    stat >> ns;
    // If the file cannot be opened, ns stays at -1 and the result is -0.000001, so test for
    // negative rather than for -1.
    return ns / 1e6;
}

namespace {

// "NAME: VALUE kB" in a /proc file, in MB.
double fieldMB(const std::string& path, const std::string& name)
{
    std::ifstream file(path);
    std::string field;
    while (file >> field) {
        if (field == name + ":") {
            long kib = -1;
            file >> kib;
            // The kernel's kB are 1024 bytes: 50000 kB give 51.2 MB.
            return static_cast<double>(kib) * 1024 / 1e6;
        }
    }
    return -1;
}

} // namespace

double statusMB(pid_t pid, const std::string& name)
{
    return fieldMB("/proc/" + std::to_string(pid) + "/status", name);
}

double rollupMB(pid_t pid, const std::string& name)
{
    return fieldMB("/proc/" + std::to_string(pid) + "/smaps_rollup", name);
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // Rounds to the nearest position: with 10 values, p = 0.99 gives 8.91 + 0.5, cut to index 9,
    // the largest.
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

Simulator::Simulator(const fs::path& folder, const std::string& name, std::vector<std::string> options)
    : link(folder / name), state(folder / (name + ".state")),
      process(
          [&] {
              // Reads state and link, which must therefore stay declared before process in the
              // struct.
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
    // The file holds the mask in hexadecimal: "5" means outputs 1 and 3. Without a number to read,
    // stoul throws.
    return static_cast<int>(std::stoul(hex, nullptr, 16));
}

Serve::Serve(const Options& options)
{
    std::vector<std::string> arguments{options.executable, "serve",      "--station", options.station,
                                       "--port",           options.port, "--broker",  options.broker};
    if (!options.discovery)
        arguments.push_back("--no-discovery");
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    int pipe[2] = {-1, -1};
    if (options.captureErrors) {
        // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made on its
        // standard error stays open.
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
        ::posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
    }
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // With the parent's writing end closed, the reader sees end of file once the child has ended.
    if (options.captureErrors) {
        ::close(pipe[1]);
        errors_ = pipe[0];
    }
    if (spawned != 0)
        throw std::runtime_error("cannot start " + options.executable + " serve: " + std::strerror(spawned));
}

Serve::~Serve()
{
    ::kill(pid_, SIGTERM);
    bool ended = false;
    // Up to 100 waits of 20 ms, so about 2 s to end by itself before SIGKILL.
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

} // namespace velkast::bench
