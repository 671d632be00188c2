/*
 * Carries signals to a descriptor that a program can wait on: the constructor makes a connected
 * socket pair and installs the handler, the handler writes a byte to one end, and the program
 * polls and drains the other.
 */
#include "StopSignalPipe.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace velkast::stop {

namespace {

constexpr std::array handled{SIGTERM, SIGINT, SIGHUP};

// [0] is read by the program, [1] written by the handler.
int sockets[2] = {-1, -1};

void onSignal(int)
{
    // Only async-signal-safe calls here. A full socket means a wake-up is pending already.
    const int saved = errno;
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(sockets[1], &wake, 1);
    errno = saved;
}

} // namespace

StopSignalPipe::StopSignalPipe()
{
    // Made before the handlers are installed, so that the handler has a socket to write to;
    // non-blocking, so that its write cannot hang on a full one.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sockets) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : handled)
        ::sigaction(signal, &action, nullptr);
}

StopSignalPipe::~StopSignalPipe()
{
    // The defaults come back first, so that a later signal does not run the handler on closed
    // descriptors.
    for (const int signal : handled)
        std::signal(signal, SIG_DFL);
    ::close(sockets[0]);
    ::close(sockets[1]);
    sockets[0] = sockets[1] = -1;
}

int StopSignalPipe::fd() const
{
    return sockets[0];
}

void StopSignalPipe::drain() const
{
    char drained[64];
    while (::read(sockets[0], drained, sizeof drained) > 0) {
    }
}

} // namespace velkast::stop
