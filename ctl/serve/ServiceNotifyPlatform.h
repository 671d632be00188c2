#pragma once

// The platform's side of ServiceNotify.

#include <chrono>
#include <optional>

namespace velkast::ctl::serve {

// Sends the state ("READY=1", "WATCHDOG=1", ...) to the service manager, if there is one.
void notifyServiceManager(const char* state);

// How often the service manager wants the watchdog's ping, if it watches at all.
std::optional<std::chrono::microseconds> watchdogInterval();

} // namespace velkast::ctl::serve
