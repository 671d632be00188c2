/*
 * Turns a command into the response that reports it, whether it was refused, needed no press, was
 * pressed, or was cut short by the loss of the device. Each path copies the command's output,
 * wanted word and transaction, and a failure sets the reason word, the exit status and the outcome
 * together.
 */
#include "CommandRun.h"

#include "OutputPress.h"

namespace velkast::ctl::serve {

namespace {

// Toggle has no fixed end state and gives nothing, so alreadyThere does not answer it and it goes
// on to a press.
std::optional<bool> wantedState(SetRequest::Want want)
{
    switch (want) {
    case SetRequest::Want::On:
        return true;
    case SetRequest::Want::Off:
        return false;
    case SetRequest::Want::Toggle:
        break;
    }
    return std::nullopt;
}

QString wordOf(Outcome reason)
{
    const FailureKind& kind = failureKind(reason);
    return QString::fromLatin1(kind.word.data(), qsizetype(kind.word.size()));
}

Response asked(const PendingCommand& command)
{
    Response response;
    response.output = command.output;
    response.wanted = wantWord(command.request.want);
    response.transaction = command.request.transaction;
    return response;
}

} // namespace

Response refusal(int output, const QString& wanted, Outcome reason, const QJsonValue& transaction)
{
    Response response;
    response.output = output;
    response.wanted = wanted;
    response.reason = wordOf(reason);
    response.exitStatus = failureKind(reason).status;
    response.failure = reason;
    response.transaction = transaction;
    return response;
}

Response refusal(const PendingCommand& command, Outcome reason)
{
    return refusal(command.output, wantWord(command.request.want), reason, command.request.transaction);
}

std::optional<Response> alreadyThere(const protocol::SwitchExchange& exchange, const PendingCommand& command)
{
    const std::optional<bool> wantedOn = wantedState(command.request.want);
    // ON for an output that reads on is answered here with presses left at 0; ON for one that
    // reads off returns nothing and needs a press.
    if (!wantedOn || exchange.state(command.output) != wantedOn)
        return std::nullopt;
    Response response = asked(command);
    response.state = wantedOn;
    return response;
}

Response pressedResponse(Link& link, const PendingCommand& command, const QString& where,
                         std::chrono::milliseconds timeout, int retries)
{
    const int n = command.output;
    const std::optional<bool> wantedOn = wantedState(command.request.want);
    Response response = asked(command);
    const OutputResult result = pressUntilWanted(link, n, wantedOn, retries);
    response.presses = result.presses;
    // Set before the failure is looked for, so a response can carry both a confirmed state and a
    // reason.
    if (result.last.outcome == Outcome::Confirmed)
        response.state = result.last.on;
    if (const std::optional<Failure> failure = pressFailure(where, n, result.last, wantedOn, timeout, link)) {
        response.reason = wordOf(failure->reason);
        response.exitStatus = failure->status();
        response.failure = failure->reason;
    }
    return response;
}

Response lostResponse(const PendingCommand& command, const Failure& loss)
{
    Response response = refusal(command, loss.reason);
    // Counts the press that the loss cut short, where a plain refusal leaves 0.
    response.presses = 1;
    return response;
}

} // namespace velkast::ctl::serve
