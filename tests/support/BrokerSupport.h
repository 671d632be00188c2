#pragma once

// What the tests' broker fixtures share:
//   readWholeFile              a file's bytes; empty when it cannot be read
//   freeLoopbackPort           a port of 127.0.0.1 that nothing listens on now
//   waitForLoggedSubscription  waits until a broker's log names a subscription that a topic matches

#include <chrono>
#include <cstddef>
#include <functional>
#include <regex>
#include <string>

namespace velkast::test {

std::string readWholeFile(const std::string& path);

// The system's choice for a socket bound to port 0; throws std::runtime_error when there is none.
int freeLoopbackPort();

// `log` gives the broker's log so far; `subscription` matches one of its lines and captures the filter.
// From the offset `from` on.
bool waitForLoggedSubscription(const std::function<std::string()>& log, const std::regex& subscription,
                               const std::string& topic, std::size_t from, std::chrono::milliseconds timeout);

} // namespace velkast::test
