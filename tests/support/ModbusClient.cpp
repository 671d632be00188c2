/*
 * Prints a reply as one line for test messages and supplies the steady-clock time that replies are
 * stamped with.
 */
#include "ModbusClient.h"

namespace velkast::test {

std::ostream& operator<<(std::ostream& out, const ModbusReply& reply)
{
    if (reply.exception)
        out << "exception " << *reply.exception;
    else if (!reply.error.empty())
        out << "error: " << reply.error;
    else {
        out << "values";
        for (const int value : reply.values)
            out << " " << value;
    }
    // Whole milliseconds, rounded down: 1500 microseconds between the stamps print as 1 ms.
    return out << " after " << (reply.receivedMicros - reply.sentMicros) / 1000 << " ms (" << reply.said
               << ")";
}

long long steadyMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace velkast::test
