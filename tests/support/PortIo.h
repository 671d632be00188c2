#pragma once

// The test's side of a pseudo-terminal while the program under test shares the thread: every
// wait runs the event loop, so the program keeps reading and writing its end meanwhile.

#include "EventLoop.h"
#include "PseudoTerminal.h"

#include <QString>

#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velkast::test {

inline QString devicePath(const PseudoTerminal& pty)
{
    return QString::fromStdString(pty.devicePath());
}

// What the program sent, until `count` bytes came or the time is up.
inline std::string readWhileRunning(PseudoTerminal& pty, std::size_t count,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(3))
{
    std::string received;
    waitUntil(
        [&] {
            received += pty.read(count - received.size(), std::chrono::milliseconds(0));
            return received.size() >= count;
        },
        timeout);
    return received;
}

// Everything the program sends within `duration`.
inline std::string collectWhileRunning(PseudoTerminal& pty, std::chrono::milliseconds duration)
{
    return readWhileRunning(pty, std::numeric_limits<std::size_t>::max(), duration);
}

// Sends bytes to the program; while the terminal is full, the program gets to read and make room.
inline void writeWhileRunning(PseudoTerminal& pty, std::string_view bytes,
                              std::chrono::milliseconds timeout = std::chrono::seconds(3))
{
    const bool done = waitUntil(
        [&] {
            bytes.remove_prefix(pty.writeSome(bytes));
            return bytes.empty();
        },
        timeout);
    if (!done)
        throw std::runtime_error("writing to the pseudo-terminal timed out");
}

} // namespace velkast::test
