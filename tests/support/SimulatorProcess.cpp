/*
 * Runs velkast-sim as a child and reads its output through pipes, each wait bounded by a deadline.
 * The constructor keeps only the read ends, and the reading methods all go through readUntil with
 * their stream's own pending text. A positive pid_ means a child not yet reaped: waitForExit
 * clears it, and stop and the destructor test it before they signal.
 */
#include "SimulatorProcess.h"

#include "DescriptorReading.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velkast::test {

namespace {

using Clock = std::chrono::steady_clock;

// A pipe whose ends the child does not inherit unless dup2'ed onto its own descriptors.
struct Pipe {
    Pipe()
    {
        // Close-on-exec keeps both ends out of the child, while the copies made by dup2 lose the
        // flag and stay open there.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw SimulatorError("pipe", std::strerror(errno));
        }
    }
    ~Pipe()
    {
        for (const int fd : fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Hands the descriptor to the caller and leaves -1 behind, so that ~Pipe does not close it
    // too.
    int take(int end) { return std::exchange(fds[end], -1); }

    int fds[2] = {-1, -1};
};

} // namespace

SimulatorProcess::SimulatorProcess(const std::vector<std::string>& arguments, Errors errors)
{
    std::vector<std::string> argv{VELKAST_SIM_EXECUTABLE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The pointers are taken once argv is complete: a later insert could move the strings and
    // leave them dangling.
    std::vector<char*> cargv;
    for (auto& a : argv) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);

    blocked_.setAsideUpToFree();
    Pipe out;
    std::optional<Pipe> err;
    if (errors == Errors::Captured) {
        err.emplace();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
    if (err) {
        posix_spawn_file_actions_adddup2(&actions, err->fds[1], STDERR_FILENO);
    }
    const int failed = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted here.
    if (failed != 0) {
        throw SimulatorError("start " + argv[0], std::strerror(failed));
    }
    // The write ends stay in the Pipe and close when the constructor returns. If this process kept
    // one, reading would never meet the end of the output.
    out_ = out.take(0);
    if (err) {
        err_ = err->take(0);
    }
}

SimulatorProcess::~SimulatorProcess()
{
    // An empty result from stop means that the child outlasted the patience. SIGKILL cannot be
    // caught, so the blocking waitpid after it can reap the child.
    if (pid_ > 0 && !stop(SIGTERM)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {out_, err_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

std::string SimulatorProcess::readyLine()
{
    std::string line = readUntil(out_, outPending_, Clock::now() + patience,
                                 [](const std::string& s) { return s.find('\n') != std::string::npos; });
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    return line;
}

void SimulatorProcess::awaitReady(const std::string& link)
{
    const std::string line = readyLine();
    if (line != link) {
        throw SimulatorError("start",
                             line.empty() ? "it did not say it was ready" : "it said '" + line + "'");
    }
}

std::string SimulatorProcess::allOutput()
{
    return readAll(out_, outPending_);
}

std::string SimulatorProcess::allErrors()
{
    return readAll(err_, errPending_);
}

std::string SimulatorProcess::readAll(int fd, std::string& pending)
{
    // The condition is never met, so only the end of the stream or the deadline ends the reading.
    return readUntil(fd, pending, Clock::now() + patience, [](const std::string&) { return false; });
}

bool SimulatorProcess::waitForError(const std::string& text)
{
    // The search joins earlier text to the new, so that a text split between two calls is still
    // found.
    errSeen_ += readUntil(err_, errPending_, Clock::now() + patience, [&](const std::string& s) {
        return (errSeen_ + s).find(text) != std::string::npos;
    });
    return errSeen_.find(text) != std::string::npos;
}

std::optional<int> SimulatorProcess::waitForExit(std::chrono::milliseconds wait)
{
    const auto deadline = Clock::now() + wait;
    while (pid_ > 0) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Once reaped, the number may go to another process. A later stop then sends nothing
            // and returns nothing.
            pid_ = -1;
            return status;
        }
        if (r < 0 || Clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

std::optional<int> SimulatorProcess::stop(int signal)
{
    // After reaping pid_ is -1, and kill(-1, ...) would signal every process this user may signal.
    if (pid_ > 0) {
        kill(pid_, signal);
    }
    return waitForExit();
}

} // namespace velkast::test
