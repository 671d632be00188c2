#include "Commands.h"

#include "HeldLink.h"
#include "LineRecord.h"
#include "PortError.h"
#include "PortFailure.h"
#include "Report.h"

namespace velkast::ctl {

namespace {

// One received line as text for a person, or as one JSON object, with the states it names when it
// is an answer-back (never an echo, nor a line or the rest of one that was cut at the bound).
void printLine(const Call& call, const ReceivedLine& line)
{
    if (call.json)
        return printJson(receivedRecord(line));
    QStringList named;
    for (int n = 1; n <= protocol::outputCount; ++n) {
        if (const std::optional<bool> on = line.meaning.states[std::size_t(n - 1)])
            named << QStringLiteral("%1=%2").arg(n).arg(stateWord(*on));
    }
    printOut(QStringLiteral("%1 < %2%3%4")
                 .arg(timeStamp(line.time), line.text,
                      line.cut ? QStringLiteral("  [cut at the line bound]") : QString(),
                      named.isEmpty() ? QString() : QStringLiteral("  [") + named.join(u' ') + u']'));
}

} // namespace

void monitor(const Call& call)
{
    HeldLink held(call);
    const PortChoice& port = held.port;
    Link& link = held.link;
    if (!call.quiet && !call.json)
        printError(QStringLiteral("watching %1; Ctrl+C ends").arg(port.name));

    try {
        link.watch([&call](const ReceivedLine& line) {
            if (!call.quiet)
                printLine(call, line);
        });
    } catch (const serial::PortError& error) {
        link.close();
        throw portFailure(port, error);
    }
    link.close();
}

} // namespace velkast::ctl
