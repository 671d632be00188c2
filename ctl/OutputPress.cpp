/*
 * Turns single presses into what the operator asked for, and words what came of it.
 * pressUntilWanted drives the Link and presses again if the unit confirms the opposite of the
 * wanted state; pressFailure then takes the last press's result and gives nothing or the failure
 * to report. Neither keeps state of its own, but both need the same Link, because one message
 * quotes its last received line.
 */
#include "OutputPress.h"

namespace velkast::ctl {

OutputResult pressUntilWanted(Link& link, int output, std::optional<bool> wanted, int retries)
{
    OutputResult result;
    // Two presses at most: with on wanted, a first answer of off leads to a second press. A second
    // off ends the loop still Confirmed with `on` false, which pressFailure turns into NotReached.
    for (int press = 1; press <= (wanted ? 2 : 1); ++press) {
        result.last = link.press(output, retries);
        result.attempts += result.last.attempts;
        result.presses = press;
        if (result.last.outcome != Outcome::Confirmed || !wanted || result.last.on == *wanted)
            break;
        // A stop that came with the first answer-back must keep the second command from being
        // sent. Confirmed is replaced, so that the caller reports an interruption and not a state
        // that was missed.
        if (link.stopped()) {
            result.last.outcome = Outcome::Interrupted;
            break;
        }
    }
    return result;
}

// `result` is one press, so the commands counted in the messages are that press's own: with 2
// retries, up to 3 commands, whatever an earlier press sent.
std::optional<Failure> pressFailure(const QString& where, int output, const PressResult& result,
                                    std::optional<bool> wanted, std::chrono::milliseconds timeout,
                                    const Link& link)
{
    // Divided as a double to keep the fraction: 1500 ms is shown as 1.5 s.
    const double seconds = double(timeout.count()) / 1000;
    const QString commands = result.attempts == 1 ? QStringLiteral("1 command")
                                                  : QStringLiteral("%1 commands").arg(result.attempts);
    switch (result.outcome) {
    case Outcome::StateUnknown:
        return Failure{Outcome::StateUnknown,
                       QStringLiteral("%1: no answer-back for output %2 within %3 s after the radio "
                                      "module took the command: state unknown (not sent again, "
                                      "as the unit may have acted)")
                           .arg(where)
                           .arg(output)
                           .arg(seconds)};
    case Outcome::NoAnswerBack:
        return Failure{Outcome::NoAnswerBack,
                       QStringLiteral("%1: no answer-back for output %2 within %3 s, and no reply "
                                      "from the radio module (%4)")
                           .arg(where)
                           .arg(output)
                           .arg(seconds)
                           .arg(commands)};
    case Outcome::Refused:
        return Failure{Outcome::Refused, QStringLiteral("%1: the radio module refused the command for output "
                                                        "%2 (NG to %3): the unit did not switch")
                                             .arg(where)
                                             .arg(output)
                                             .arg(commands)};
    case Outcome::Interrupted:
        return Failure{
            Outcome::Interrupted,
            QStringLiteral("%1: interrupted while waiting for output %2's answer-back: state unknown")
                .arg(where)
                .arg(output)};
    // The received lines stay empty while the Link's recording is off, so last() is called only
    // after the empty check.
    case Outcome::Undecodable:
        return Failure{Outcome::Undecodable,
                       QStringLiteral("%1: the answer-back to output %2 cannot be decoded: %3")
                           .arg(where)
                           .arg(output)
                           .arg(link.received().isEmpty() ? QString() : link.received().last())};
    case Outcome::Confirmed:
        // Without a wanted state, either confirmed state is a success.
        if (wanted && result.on != *wanted)
            return Failure{Outcome::NotReached, QStringLiteral("%1: output %2 is still %3 after 2 presses")
                                                    .arg(where)
                                                    .arg(output)
                                                    .arg(result.on ? "on" : "off")};
        return std::nullopt;
    default: // a press comes to none of the others
        break;
    }
    return Failure{result.outcome, QStringLiteral("%1: output %2").arg(where).arg(output)};
}

} // namespace velkast::ctl
