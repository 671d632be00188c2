/*
 * Presses outputs, or brings them to wanted states, over one held port. The outputs are taken in
 * the order given and the first failure ends the run. That failure is kept while the port is
 * closed and the JSON report printed, and is thrown last, so the report still tells of the outputs
 * handled before it.
 */
#include "Commands.h"

#include "HeldLink.h"
#include "OutputNames.h"
#include "OutputPress.h"
#include "PortError.h"
#include "PortFailure.h"
#include "Report.h"

#include <QJsonArray>

#include <cmath>

namespace velkast::ctl {

namespace {

QJsonObject outputEntry(int output, const OutputResult& result, const WantedState* wanted,
                        const OutputNames& names)
{
    const bool confirmed = result.last.outcome == Outcome::Confirmed;
    QJsonObject entry{{QStringLiteral("output"), output}};
    if (const QString& name = names[std::size_t(output - 1)]; !name.isEmpty())
        entry.insert(QStringLiteral("name"), name);
    // An unconfirmed state is written as null, a default QJsonValue, so the key is there in each
    // entry and no guess passes for a state.
    entry.insert(QStringLiteral("state"),
                 confirmed ? QJsonValue(result.last.on ? "on" : "off") : QJsonValue());
    entry.insert(QStringLiteral("confirmed"), confirmed);
    entry.insert(QStringLiteral("attempts"), result.attempts);
    // Rounded to a tenth of a millisecond: 12.34 becomes 123.4, then 123, then 12.3.
    entry.insert(QStringLiteral("round_trip_ms"),
                 confirmed ? QJsonValue(std::round(result.last.roundTripMs * 10) / 10) : QJsonValue());
    if (wanted) {
        entry.insert(QStringLiteral("wanted"), wanted->on ? "on" : "off");
        entry.insert(QStringLiteral("presses"), result.presses);
    }
    return entry;
}

} // namespace

void pressOrSet(const Call& call)
{
    // Read before the link is made, so a wrong name ends the command before anything is sent.
    const OutputNames names = outputNamesFromSettings();
    HeldLink held(call);
    const PortChoice& port = held.port;
    Link& link = held.link;

    const bool setting = call.command == Command::Set;
    const std::size_t count = setting ? call.wanted.size() : call.outputs.size();
    QJsonArray outputs;
    std::optional<Failure> failure;
    try {
        for (std::size_t i = 0; i < count && !failure; ++i) {
            const int output = setting ? call.wanted[i].output : call.outputs[i];
            const WantedState* wanted = setting ? &call.wanted[i] : nullptr;
            // A stop during one output's press must not let the next command out. The output named
            // here was not pressed and gets no entry in the report.
            if (link.stopped()) {
                failure =
                    Failure{Outcome::Interrupted,
                            QStringLiteral("%1: interrupted before output %2").arg(port.name).arg(output)};
                break;
            }
            const std::optional<bool> wantedOn = wanted ? std::optional<bool>(wanted->on) : std::nullopt;
            const OutputResult result = pressUntilWanted(link, output, wantedOn, call.retries);
            // Added before the result is judged, so an output that failed is listed too, with a
            // null state. A PortError from the press skips this line and leaves that output out.
            outputs.append(outputEntry(output, result, wanted, names));
            failure = pressFailure(port.name, output, result.last, wantedOn, call.timeout, link);
            if (!failure && !call.json && !call.quiet)
                printOut(QStringLiteral("%1: %2").arg(outputLabel(names, output), stateWord(result.last.on)));
        }
    } catch (const serial::PortError& error) {
        // Kept, not thrown on, so that the close and the report below still follow.
        failure = portFailure(port, error);
    }
    link.close();

    if (call.json && !call.quiet) {
        QJsonObject report{{QStringLiteral("command"), commandName(call.command)},
                           {QStringLiteral("port"), port.name},
                           {QStringLiteral("device"), port.devices(port.comNumber)},
                           {QStringLiteral("sent"), QJsonArray::fromStringList(link.sent())},
                           {QStringLiteral("received"), QJsonArray::fromStringList(link.received())},
                           {QStringLiteral("outputs"), outputs},
                           {QStringLiteral("exit_status"), exitOk}};
        if (failure) {
            addFailure(report, *failure);
            // Marks the failure as already told in the report. With quiet set no report is
            // printed, and the mark stays as it was.
            failure->reported = true;
        }
        printJson(report);
    }
    if (failure)
        throw *failure;
}

} // namespace velkast::ctl
