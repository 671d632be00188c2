#include "TerminationSignals.h"

#include <QApplication>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array handled{SIGTERM, SIGINT, SIGHUP};

// [0] is read by the event loop, [1] written by the handler.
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

TerminationSignals::TerminationSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sockets) != 0)
        return; // the signals keep their default: the program ends unsaved, as it would without this
    notifier_ = std::make_unique<QSocketNotifier>(sockets[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [] {
        char drained[64];
        while (::read(sockets[0], drained, sizeof drained) > 0) {
        }
        // Also closes a message box that is waiting for the operator, so a second signal
        // ends a program whose exit is held up by the error report.
        QApplication::closeAllWindows();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : handled)
        ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (!notifier_)
        return;
    for (const int signal : handled)
        std::signal(signal, SIG_DFL);
    notifier_.reset();
    ::close(sockets[0]);
    ::close(sockets[1]);
    sockets[0] = sockets[1] = -1;
}
