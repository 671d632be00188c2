#include "StopSignals.h"

#include <QCoreApplication>
#include <QMetaObject>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
std::function<void()>* stopHandler = nullptr;
} // namespace

#ifdef Q_OS_WIN

struct StopSignals::Private {
    std::function<void()> onStop;
};

namespace {
// Runs on a thread of its own that the system starts: the stop is queued to the main thread.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (stopHandler)
                (*stopHandler)();
        },
        Qt::QueuedConnection);
    return TRUE;
}
} // namespace

StopSignals::StopSignals(std::function<void()> onStop) : d_(std::make_unique<Private>())
{
    d_->onStop = std::move(onStop);
    stopHandler = &d_->onStop;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopSignals::~StopSignals()
{
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    stopHandler = nullptr;
}

#else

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

struct StopSignals::Private {
    std::function<void()> onStop;
    std::unique_ptr<QSocketNotifier> notifier;
};

StopSignals::StopSignals(std::function<void()> onStop) : d_(std::make_unique<Private>())
{
    d_->onStop = std::move(onStop);
    stopHandler = &d_->onStop;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sockets) != 0)
        return; // the signals keep their default: the program ends at once
    d_->notifier = std::make_unique<QSocketNotifier>(sockets[0], QSocketNotifier::Read);
    QObject::connect(d_->notifier.get(), &QSocketNotifier::activated, [] {
        char drained[64];
        while (::read(sockets[0], drained, sizeof drained) > 0) {
        }
        if (stopHandler)
            (*stopHandler)();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : handled)
        ::sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals()
{
    stopHandler = nullptr;
    if (!d_->notifier)
        return;
    for (const int signal : handled)
        std::signal(signal, SIG_DFL);
    d_->notifier.reset();
    ::close(sockets[0]);
    ::close(sockets[1]);
    sockets[0] = sockets[1] = -1;
}

#endif
