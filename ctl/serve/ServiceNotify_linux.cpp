#include "ServiceNotifyPlatform.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace velkast::ctl::serve {

void notifyServiceManager(const char* state)
{
    // Without NOTIFY_SOCKET (not started by systemd) this does nothing.
    sd_notify(0, state);
}

std::optional<std::chrono::microseconds> watchdogInterval()
{
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return std::nullopt;
    return std::chrono::microseconds(usec);
}

} // namespace velkast::ctl::serve
