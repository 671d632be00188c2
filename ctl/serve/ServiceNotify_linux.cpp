#include "ServiceNotify.h"

#include <QTimer>

#include <systemd/sd-daemon.h>

#include <chrono>
#include <cstdint>

namespace velkast::ctl::serve {

// Without NOTIFY_SOCKET (not started by systemd) sd_notify does nothing. The stop request is SIGTERM,
// which the program's stop signals take.
struct ServiceNotify::Private {
    QTimer watchdog;
};

ServiceNotify::ServiceNotify() : d_(std::make_unique<Private>())
{
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return;
    // Twice per interval, as the service manager advises.
    d_->watchdog.setInterval(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(usec) / 2));
    QObject::connect(&d_->watchdog, &QTimer::timeout, [] { sd_notify(0, "WATCHDOG=1"); });
    d_->watchdog.start();
}

ServiceNotify::~ServiceNotify() = default;

void ServiceNotify::ready()
{
    sd_notify(0, "READY=1");
}

void ServiceNotify::stopping()
{
    sd_notify(0, "STOPPING=1");
}

// The exit status is the process's own, which systemd reads.
void ServiceNotify::ended(int)
{
}

} // namespace velkast::ctl::serve
