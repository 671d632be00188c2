/*
 * Runs one redis-server and several node processes as children of the test, each with its output
 * appended to a file in a temporary folder. The constructor brings up redis first, then the nodes,
 * which are given its port; startWithRetries picks a port for each child, and tryStart forks it
 * and watches its log for the ready text. Error texts, retries and subscription waits draw on the
 * same logs. A child's pid is above zero only until it is reaped, and stop and howItEnded rely on
 * that.
 */
#include "AedesCluster.h"

#include "BrokerSupport.h"
#include "Loopback.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velkast::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* redisProgram = "/usr/bin/redis-server";
constexpr const char* nodeProgram = VELKAST_NODE_EXECUTABLE;
// Where the build put aedes-node.js with its node_modules.
constexpr const char* aedesFolder = VELKAST_AEDES_FOLDER;
// Generous: node takes a second or so to load aedes, longer on a loaded machine.
constexpr std::chrono::seconds patience{30};

std::string temporaryFolder()
{
    // An empty TMPDIR counts as unset. mkdtemp needs the six X at the end and overwrites them in
    // the string itself, so TMPDIR=/var/tmp gives /var/tmp/velkast-aedes- and six other
    // characters.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velkast-aedes-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw AedesError("cannot make a folder for the cluster: " + std::string(std::strerror(errno)));
    return pattern;
}

// Expects a status from waitpid for a child that has ended. A failed execv in tryStart shows here
// as "it exited with status 127", a failed step before it as 126.
std::string howEnded(int status)
{
    return WIFEXITED(status) ? "it exited with status " + std::to_string(WEXITSTATUS(status))
                             : "it was ended by signal " + std::to_string(WTERMSIG(status));
}

} // namespace

std::string AedesCluster::whyUnavailable()
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    if (!*nodeProgram || ::access(nodeProgram, X_OK) != 0)
        return "no node: install Debian's nodejs and npm (scripts/install-deps.sh) and configure again";
    if (!fs::exists(fs::path(aedesFolder) / "node_modules" / "aedes" / "package.json", ignored))
        return "the aedes modules are not installed in " + std::string(aedesFolder) +
               ": configure again with npm on the PATH";
    if (::access(redisProgram, X_OK) != 0)
        return std::string("no ") + redisProgram +
               ": install Debian's redis-server (scripts/install-deps.sh)";
    return {};
}

AedesCluster::AedesCluster(int nodes) : folder_(temporaryFolder())
{
    // The destructor does not run when the constructor throws, so the catch below has to end the
    // children and remove the folder.
    try {
        if (const std::string why = whyUnavailable(); !why.empty())
            throw AedesError(why);
        redis_.name = "redis";
        redis_.output = folder_ + "/redis.out";
        // Nothing written to disk: no snapshots, no append-only file, and its folder is the test's.
        startWithRetries(
            redis_,
            [this] {
                // Built anew for each attempt, because redis_.port changes. Without a daemon the
                // forked pid stays the server's own, which waitpid and kill need.
                return std::vector<std::string>{redisProgram,
                                                "--port",
                                                std::to_string(redis_.port),
                                                "--bind",
                                                host_,
                                                "--protected-mode",
                                                "yes",
                                                "--save",
                                                "",
                                                "--appendonly",
                                                "no",
                                                "--dir",
                                                folder_,
                                                "--logfile",
                                                "",
                                                "--daemonize",
                                                "no",
                                                "--databases",
                                                "1"};
            },
            "Ready to accept connections", "Address already in use");
        // Sized once, so the reference each lambda uses stays valid; nodes not yet started keep
        // pid -1, which stop passes over.
        nodes_.resize(std::size_t(nodes));
        for (int n = 0; n < nodes; ++n) {
            Child& node = nodes_[std::size_t(n)];
            node.name = "node" + std::to_string(n);
            node.output = folder_ + "/" + node.name + ".out";
            startWithRetries(
                node,
                [&] {
                    return std::vector<std::string>{nodeProgram, std::string(aedesFolder) + "/aedes-node.js",
                                                    std::to_string(node.port), std::to_string(redis_.port),
                                                    node.name};
                },
                "listening ", "EADDRINUSE");
        }
    } catch (...) {
        for (Child& node : nodes_)
            stop(node);
        stop(redis_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        throw;
    }
}

AedesCluster::~AedesCluster()
{
    // Nodes end before the redis they depend on, and the folder goes last because the children
    // write their output there.
    for (Child& node : nodes_)
        stop(node);
    stop(redis_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void AedesCluster::startWithRetries(Child& child, const std::function<std::vector<std::string>()>& argv,
                                    const std::string& readyText, const std::string& portTaken)
{
    // Another program may take the free port before the child binds it: then another port.
    std::string why;
    for (int attempt = 0;; ++attempt) {
        child.port = freeLoopbackPort();
        // Output of earlier attempts stays in the file, so the search for portTaken begins where
        // this attempt does; an old clash would otherwise cause another try.
        const std::size_t from = readWholeFile(child.output).size();
        if (tryStart(child, argv(), readyText, why))
            return;
        // Only a clash over the port leads to another try, at most five in all (attempt 0 to 4);
        // any other early exit, or a timeout, throws at once.
        if (attempt == 4 || readWholeFile(child.output).find(portTaken, from) == std::string::npos)
            fail(child.name + " on port " + std::to_string(child.port) + ": " + why);
    }
}

bool AedesCluster::tryStart(Child& child, const std::vector<std::string>& argv, const std::string& readyText,
                            std::string& why)
{
    // Made before the fork, as allocating in the child could deadlock on a lock another thread
    // held. The pointers reach into argv, which must outlive the execv.
    std::vector<char*> cargv;
    for (const std::string& argument : argv)
        cargv.push_back(const_cast<char*>(argument.c_str()));
    cargv.push_back(nullptr);
    const std::size_t from = readWholeFile(child.output).size();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        // Only what is safe between fork and exec in a process with threads. The child ends with the
        // thread that started it, should the test process die without its destructor.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers a parent that dies after prctl; one that died before it shows as
        // a changed parent pid.
        if (::getppid() != parent)
            ::_exit(126);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(child.output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
            ::dup2(out, STDERR_FILENO) < 0 || ::chdir(folder_.c_str()) != 0)
            ::_exit(126);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    child.pid = pid;
    const auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            child.pid = -1;
            why = howEnded(status);
            return false;
        }
        if (readWholeFile(child.output).find(readyText, from) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop(child);
    why = "it was not ready within " + std::to_string(patience.count()) + " s";
    return false;
}

void AedesCluster::stop(Child& child)
{
    // Also a guard: kill with pid 0 or -1 would signal the whole process group or every process
    // this user may signal.
    if (child.pid <= 0)
        return;
    ::kill(child.pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    // waitpid gives 0 while the child runs; its pid, or -1 on an error, ends the loop. After 10 s
    // SIGKILL, which a process cannot ignore, lets the blocking wait finish.
    while (::waitpid(child.pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child.pid = -1;
}

// Reaps without blocking whichever children have ended. Their pid becomes -1, so stop cannot
// signal a number the system has since reused, and a later call does not list them again.
std::string AedesCluster::howItEnded()
{
    std::string ended;
    auto check = [&](Child& child) {
        int status = 0;
        if (child.pid > 0 && ::waitpid(child.pid, &status, WNOHANG) == child.pid) {
            child.pid = -1;
            ended += child.name + ": " + howEnded(status) + "\n";
        }
    };
    check(redis_);
    for (Child& node : nodes_)
        check(node);
    return ended;
}

std::string AedesCluster::log() const
{
    std::string text = "--- redis ---\n" + readWholeFile(redis_.output);
    for (const Child& node : nodes_)
        text += "--- " + node.name + " (port " + std::to_string(node.port) + ") ---\n" +
                readWholeFile(node.output);
    return text;
}

// A byte offset into the output file. Take it before the client subscribes, or the awaited line
// may already lie before the mark. A node number out of range throws std::out_of_range.
std::size_t AedesCluster::logMark(int node) const
{
    return readWholeFile(nodes_.at(std::size_t(node)).output).size();
}

bool AedesCluster::waitForSubscription(int node, const std::string& topic, std::size_t from,
                                       std::chrono::milliseconds timeout) const
{
    // aedes-node.js logs each subscription it has in place as "subscribe <client> <QoS> <filter>".
    static const std::regex subscription(R"(^subscribe \S+ \d+ (\S+)$)");
    return waitForLoggedSubscription([&] { return readWholeFile(nodes_.at(std::size_t(node)).output); },
                                     subscription, topic, from, timeout);
}

// The log goes into the message as text, because the constructor's catch removes the folder before
// the caller sees the error.
void AedesCluster::fail(const std::string& what) const
{
    throw AedesError("aedes cluster: " + what + "\n" + log());
}

} // namespace velkast::test
