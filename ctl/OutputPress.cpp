/*
 * Presses one output through a Link and says what came of it. pressOutput sends the press, and a
 * second one if the first answer-back shows the wrong state, adding up commands and presses as it
 * goes. pressFailure then takes a single PressResult, usually the last, and words it as a Failure
 * or as nothing. It reads the link's received lines too, so it needs the Link the press went
 * through.
 */
#include "OutputPress.h"

namespace velkast::ctl {

OutputResult pressOutput(Link& link, int output, std::optional<bool> wanted, int retries)
{
    OutputResult result;
    // Wanted on, first answer-back off: the loop goes round once more, and an answer of on then
    // ends it with presses at 2. Without a wanted state the bound is 1.
    for (int press = 1; press <= (wanted ? 2 : 1); ++press) {
        result.last = link.press(output, retries);
        result.attempts += result.last.attempts;
        result.presses = press;
        // Anything but Confirmed ends the loop, because `on` is only worth comparing after an
        // answer-back, and pressing again from an unknown state could undo a press that did work.
        if (result.last.outcome != PressResult::Outcome::Confirmed || !wanted || result.last.on == *wanted)
            break;
        // Reached only when the confirmed state is the other one, so a wanted state already
        // reached stands even if a stop came meanwhile. Changing the outcome keeps the caller from
        // reading this result as confirmed.
        if (link.stopped()) {
            result.last.outcome = PressResult::Outcome::Interrupted;
            break;
        }
    }
    return result;
}

std::optional<Failure> pressFailure(const QString& where, int output, const PressResult& result,
                                    std::optional<bool> wanted, std::chrono::milliseconds timeout,
                                    const Link& link)
{
    // Divided as a double so that a timeout of 1500 ms reads as 1.5 s, not 1 s.
    const double seconds = double(timeout.count()) / 1000;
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
    // The message quotes the newest received line. The list is checked first because last() must
    // not be called on an empty one.
    case PressResult::Outcome::Undecodable:
        return Failure{FailureReason::Undecodable,
                       QStringLiteral("%1: the answer-back to output %2 cannot be decoded: %3")
                           .arg(where)
                           .arg(output)
                           .arg(link.received().isEmpty() ? QString() : link.received().last())};
    case PressResult::Outcome::Confirmed:
        // A confirmed press can still miss the wanted state. pressOutput returns that combination
        // only after its second press, as the first leads to another press or to Interrupted;
        // hence the fixed 2 in the message.
        if (wanted && result.on != *wanted)
            return Failure{FailureReason::NotReached,
                           QStringLiteral("%1: output %2 is still %3 after 2 presses")
                               .arg(where)
                               .arg(output)
                               .arg(result.on ? "on" : "off")};
        break;
    }
    return std::nullopt;
}

} // namespace velkast::ctl
