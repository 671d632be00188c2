#include "ServiceNotifyPlatform.h"

namespace velkast::ctl::serve {

// Windows has no such service manager: serve runs under whatever starts it.
void notifyServiceManager(const char*)
{
}

std::optional<std::chrono::microseconds> watchdogInterval()
{
    return std::nullopt;
}

} // namespace velkast::ctl::serve
