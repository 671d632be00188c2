#include "Commands.h"

#include "Link.h"
#include "PortError.h"
#include "PortFailure.h"
#include "Report.h"
#include "StopSignals.h"

#include <QJsonArray>

#include <cmath>

namespace velkast::ctl {

namespace {

// What one output came to over the presses it took.
struct OutputResult {
    PressResult last;
    int attempts = 0; // commands sent, over all presses
    int presses = 0;
};

// press (no `wanted`): once. set: a second press only when the answer-back to the first shows the other
// state; the second is confirmed only by an answer-back to itself (one Link, one exchange).
OutputResult pressOutput(Link& link, const Call& call, int output, const WantedState* wanted)
{
    OutputResult result;
    for (int press = 1; press <= (wanted ? 2 : 1); ++press) {
        result.last = link.press(output, call.timeout, call.retries);
        result.attempts += result.last.attempts;
        result.presses = press;
        if (result.last.outcome != PressResult::Outcome::Confirmed || !wanted || result.last.on == wanted->on)
            break;
        if (link.stopped()) {
            result.last.outcome = PressResult::Outcome::Interrupted;
            break;
        }
    }
    return result;
}

QJsonObject outputEntry(int output, const OutputResult& result, const WantedState* wanted)
{
    const bool confirmed = result.last.outcome == PressResult::Outcome::Confirmed;
    QJsonObject entry{{QStringLiteral("output"), output}};
    entry.insert(QStringLiteral("state"),
                 confirmed ? QJsonValue(result.last.on ? "on" : "off") : QJsonValue());
    entry.insert(QStringLiteral("confirmed"), confirmed);
    entry.insert(QStringLiteral("attempts"), result.attempts);
    entry.insert(QStringLiteral("round_trip_ms"),
                 confirmed ? QJsonValue(std::round(result.last.roundTripMs * 10) / 10) : QJsonValue());
    if (wanted) {
        entry.insert(QStringLiteral("wanted"), wanted->on ? "on" : "off");
        entry.insert(QStringLiteral("presses"), result.presses);
    }
    return entry;
}

// The failure an output's press came to; none when it is confirmed in the wanted state.
std::optional<Failure> pressFailure(const QString& where, int output, const PressResult& result,
                                    const WantedState* wanted, const Call& call, const Link& link)
{
    const double seconds = double(call.timeout.count()) / 1000;
    const QString commands = result.attempts == 1 ? QStringLiteral("1 command")
                                                  : QStringLiteral("%1 commands").arg(result.attempts);
    switch (result.outcome) {
    case PressResult::Outcome::Unknown:
        return Failure{FailureReason::StateUnknown,
                       QStringLiteral("%1: no answer-back for output %2 within %3 s after the radio "
                                      "module took the command: state unknown (not sent again, "
                                      "as the unit may have acted)")
                           .arg(where)
                           .arg(output)
                           .arg(seconds)};
    case PressResult::Outcome::NoAnswer:
        return Failure{FailureReason::NoAnswerBack,
                       QStringLiteral("%1: no answer-back for output %2 within %3 s, and no reply "
                                      "from the radio module (%4)")
                           .arg(where)
                           .arg(output)
                           .arg(seconds)
                           .arg(commands)};
    case PressResult::Outcome::Refused:
        return Failure{FailureReason::Refused,
                       QStringLiteral("%1: the radio module refused the command for output "
                                      "%2 (NG to %3): the unit did not switch")
                           .arg(where)
                           .arg(output)
                           .arg(commands)};
    case PressResult::Outcome::Interrupted:
        return Failure{
            FailureReason::Interrupted,
            QStringLiteral("%1: interrupted while waiting for output %2's answer-back: state unknown")
                .arg(where)
                .arg(output)};
    case PressResult::Outcome::Undecodable:
        return Failure{FailureReason::Undecodable,
                       QStringLiteral("%1: the answer-back to output %2 cannot be decoded: %3")
                           .arg(where)
                           .arg(output)
                           .arg(link.received().isEmpty() ? QString() : link.received().last())};
    case PressResult::Outcome::Confirmed:
        if (wanted && result.on != wanted->on)
            return Failure{FailureReason::NotReached,
                           QStringLiteral("%1: output %2 is still %3 after 2 presses")
                               .arg(where)
                               .arg(output)
                               .arg(result.on ? "on" : "off")};
        break;
    }
    return std::nullopt;
}

} // namespace

void pressOrSet(const Call& call)
{
    const PortChoice port = choosePort(call.port);
    Link link(port.devices);
    // Set before the open: a stop waits for the command on its way to leave whole, then closes.
    const StopSignals stopSignals([&link] { link.stop(); });
    openPort(link, port);

    const bool setting = call.command == Command::Set;
    const std::size_t count = setting ? call.wanted.size() : call.outputs.size();
    QJsonArray outputs;
    std::optional<Failure> failure;
    try {
        for (std::size_t i = 0; i < count && !failure; ++i) {
            const int output = setting ? call.wanted[i].output : call.outputs[i];
            const WantedState* wanted = setting ? &call.wanted[i] : nullptr;
            if (link.stopped()) {
                failure =
                    Failure{FailureReason::Interrupted,
                            QStringLiteral("%1: interrupted before output %2").arg(port.name).arg(output)};
                break;
            }
            const OutputResult result = pressOutput(link, call, output, wanted);
            outputs.append(outputEntry(output, result, wanted));
            failure = pressFailure(port.name, output, result.last, wanted, call, link);
            if (!failure && !call.json && !call.quiet)
                printOut(QStringLiteral("output %1: %2").arg(output).arg(stateWord(result.last.on)));
        }
    } catch (const serial::PortError& error) {
        failure = portFailure(port, error);
    }
    link.close();

    if (call.json && !call.quiet) {
        QJsonObject report{{QStringLiteral("command"), commandWord(call.command)},
                           {QStringLiteral("port"), port.name},
                           {QStringLiteral("device"), port.devices(port.comNumber)},
                           {QStringLiteral("sent"), QJsonArray::fromStringList(link.sent())},
                           {QStringLiteral("received"), QJsonArray::fromStringList(link.received())},
                           {QStringLiteral("outputs"), outputs},
                           {QStringLiteral("exit_status"), exitOk}};
        if (failure) {
            addFailure(report, *failure);
            failure->reported = true;
        }
        printJson(report);
    }
    if (failure)
        throw *failure;
}

} // namespace velkast::ctl
