#pragma once

#include <memory>

namespace velkast::ctl::serve {

// Tells the service manager how serve is doing, and hands its requests to stop to the program's stop
// signals (StopSignals). Without a service manager (serve run from a console or a script) it does
// nothing.
// - Linux: systemd's readiness and stop notices, and the watchdog's pings from the event loop, so
//   that a stuck loop is noticed (ServiceNotify_linux.cpp). Its stop request is SIGTERM.
// - Windows: serve started by the service manager is a service program: it connects to the manager,
//   reports starting, running and stopped with serve's exit status, takes its stop, shutdown and
//   pre-shutdown, and sends its notes to a log file (ServiceNotify_win.cpp, ServiceLog.h).
// One at a time, made on the main thread before anything that can fail.
class ServiceNotify {
public:
    ServiceNotify();
    ~ServiceNotify();
    ServiceNotify(const ServiceNotify&) = delete;
    ServiceNotify& operator=(const ServiceNotify&) = delete;

    // The port is open and the broker or the Modbus listener took it.
    void ready();
    // serve is closing the port.
    void stopping();
    // serve ends with this exit status; nothing is reported after it.
    void ended(int status);

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

} // namespace velkast::ctl::serve
