#include "ServeProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velkast::bench {

Simulator::Simulator(const std::filesystem::path& folder, const std::string& name)
    : link(folder / name), state(folder / (name + ".state")),
      process({"--delay", "0", "--state", state.string(), link.string()},
              test::SimulatorProcess::Errors::Inherited)
{
    process.awaitReady(link.string());
}

int Simulator::outputs() const
{
    std::ifstream file(state);
    std::string hex;
    file >> hex;
    return static_cast<int>(std::stoul(hex, nullptr, 16));
}

Serve::Serve(const std::vector<std::string>& arguments)
{
    std::vector<std::string> all{VELKAST_CTL_EXECUTABLE, "serve"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (const std::string& argument : all)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start velkast-ctl serve");
}

Serve::~Serve()
{
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

std::vector<std::string> mqttArguments(const std::string& station, const std::filesystem::path& port,
                                       const test::MosquittoBroker& broker)
{
    return {"--station", station, "--port", port.string(), "--broker", broker.url(), "--no-discovery"};
}

double processorMs(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = -1;
    stat >> ns;
    return ns / 1e6;
}

double statusMB(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string field;
    while (status >> field) {
        if (field == name + ":") {
            long kib = -1;
            status >> kib;
            return static_cast<double>(kib) * 1024 / 1e6;
        }
    }
    return -1;
}

} // namespace velkast::bench
