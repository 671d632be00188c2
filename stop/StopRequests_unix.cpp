/*
 * Carries a Unix signal over to the event loop. The handler writes one byte to a socket, and the
 * notifier on its pair drains it and runs stopRequested(), so signals that pile up before the
 * drain merge into one call. Both functions share the sockets and the notifier, and unwatching
 * belongs after a successful watch.
 */
#include "StopRequests.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace velkast::stop {

namespace {

constexpr std::array handled{SIGTERM, SIGINT, SIGHUP};

// [0] is read by the event loop, [1] written by the handler.
int sockets[2] = {-1, -1};
std::unique_ptr<QSocketNotifier> notifier;

void onSignal(int)
{
    // Only async-signal-safe calls here. A full socket means a wake-up is pending already.
    const int saved = errno;
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(sockets[1], &wake, 1);
    errno = saved;
}

} // namespace

bool watchStopRequests()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sockets) != 0)
        return false;
    notifier = std::make_unique<QSocketNotifier>(sockets[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
        char drained[64];
        while (::read(sockets[0], drained, sizeof drained) > 0) {
        }
        stopRequested();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : handled)
        ::sigaction(signal, &action, nullptr);
    return true;
}

void unwatchStopRequests()
{
    // The default actions come back before the sockets close, so no later signal makes the handler
    // write to a closed descriptor.
    for (const int signal : handled)
        std::signal(signal, SIG_DFL);
    notifier.reset();
    ::close(sockets[0]);
    ::close(sockets[1]);
    sockets[0] = sockets[1] = -1;
}

} // namespace velkast::stop
