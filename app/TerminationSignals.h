#pragma once

#include <QSocketNotifier>

#include <memory>

// SIGTERM, SIGINT and SIGHUP (a session that ends, kill, Ctrl+C) close the
// program's windows as a window manager's close button does, so the main
// window's destruction stores the port and closes it before the program ends.
// The signal handler only writes to a socket; the event loop does the closing.
// On Windows it catches nothing.
class TerminationSignals {
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};
