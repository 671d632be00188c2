/*
 * Passes serve's state to the service manager and, if that wants a watchdog, pings it from a
 * timer.
 */
#include "ServiceNotify.h"

#include "ServiceNotifyPlatform.h"

#include <chrono>

namespace velkast::ctl::serve {

ServiceNotify::ServiceNotify(QObject* parent) : QObject(parent)
{
    // An interval of 30 s gives a ping every 15 s; without an interval the timer is not started.
    if (const auto interval = watchdogInterval()) {
        // Twice per interval, as the service manager advises.
        watchdog_.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(*interval / 2));
        connect(&watchdog_, &QTimer::timeout, this, [] { notifyServiceManager("WATCHDOG=1"); });
        watchdog_.start();
    }
}

void ServiceNotify::ready()
{
    notifyServiceManager("READY=1");
}

void ServiceNotify::stopping()
{
    notifyServiceManager("STOPPING=1");
}

} // namespace velkast::ctl::serve
