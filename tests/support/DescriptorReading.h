#pragma once

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#include <poll.h>
#include <unistd.h>

namespace velkast::test {

// Milliseconds left until the deadline, for poll; 0 once it has passed.
inline int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads from fd into `pending` until stop(pending) holds, the deadline passes or the other side ends;
// returns everything read, leaving `pending` empty.
template <typename Stop>
std::string readUntil(int fd, std::string& pending, std::chrono::steady_clock::time_point deadline, Stop stop)
{
    while (!stop(pending)) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        char buf[4096];
        const auto n = read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        pending.append(buf, static_cast<std::size_t>(n));
    }
    return std::exchange(pending, {});
}

} // namespace velkast::test
