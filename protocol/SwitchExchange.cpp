#include "SwitchExchange.h"

#include "OutputCommand.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace velkast::protocol {

namespace {

constexpr std::string_view commandWord = commandPrefix.substr(0, 4);

std::size_t indexOf(int output)
{
    if (output < 1 || output > outputCount)
        throw std::out_of_range("no output " + std::to_string(output));
    return static_cast<std::size_t>(output - 1);
}

} // namespace

namespace {

// A line's kind, and for an answer-back the outputs it names: decoded once for both.
struct ClassifiedLine {
    LineKind kind;
    IndicatorChanges changes{};
};

ClassifiedLine classify(const Line& line)
{
    if (line.end != LineEnd::Lf || line.rest)
        return {LineKind::NotWhole};
    const std::string_view text = line.text;
    if (text.starts_with(commandWord))
        return {LineKind::Echo};
    const IndicatorChanges changes = decodeAnswerBack(text);
    if (std::any_of(changes.begin(), changes.end(),
                    [](IndicatorChange c) { return c != IndicatorChange::Unchanged; }))
        return {LineKind::AnswerBack, changes};
    if (hasAnswerBackTag(text))
        return {LineKind::Undecodable};
    if (text.ends_with("OK"))
        return {LineKind::Taken};
    if (text.ends_with("NG"))
        return {LineKind::Refused};
    return {LineKind::Other};
}

} // namespace

LineKind classifyLine(const Line& line)
{
    return classify(line).kind;
}

SwitchExchange::SwitchExchange(Times times) : times_(times)
{
    // A command's reply cannot be awaited longer than its answer-back.
    times_.reply = std::min(times_.reply, times_.answer);
    times_.forget = std::max(times_.forget, times_.answer);
}

void SwitchExchange::commandSent(int output, ExchangeTime at)
{
    indexOf(output);
    timePassed(at);
    std::erase_if(commands_, [&](const Command& c) { return c.sentAt + times_.forget < at; });
    commands_.push_back(Command{output, at});
}

void SwitchExchange::timePassed(ExchangeTime now)
{
    now_ = std::max(now_, now);
    for (Command& command : commands_) {
        if (command.reply == Reply::Awaited && now_ >= command.sentAt + times_.reply)
            command.reply = Reply::None;
    }
}

LineUse SwitchExchange::lineReceived(const Line& line, ExchangeTime at)
{
    timePassed(at);
    const ClassifiedLine classified = classify(line);
    switch (classified.kind) {
    case LineKind::Taken:
        return reply(true);
    case LineKind::Refused:
        return reply(false);
    case LineKind::AnswerBack:
        return answerBack(classified.changes, at);
    case LineKind::Undecodable:
        for (int n = 1; n <= outputCount; ++n) {
            if (Command* command = latestCommand(n); command && !command->answered)
                command->undecodable = true;
        }
        return LineUse::Undecodable;
    case LineKind::Echo:
    case LineKind::NotWhole:
    case LineKind::Other:
        break;
    }
    return LineUse::Ignored;
}

LineUse SwitchExchange::reply(bool taken)
{
    const auto awaiting = std::find_if(commands_.begin(), commands_.end(),
                                       [](const Command& c) { return c.reply == Reply::Awaited; });
    if (awaiting != commands_.end()) {
        awaiting->reply = taken ? Reply::Taken : Reply::Refused;
        return LineUse::Reply;
    }
    // Late: the oldest command given up as never taken was taken after all.
    const auto given = std::find_if(commands_.begin(), commands_.end(),
                                    [](const Command& c) { return c.reply == Reply::None && !c.answered; });
    if (taken && given != commands_.end())
        given->reply = Reply::Taken;
    return LineUse::StrayReply;
}

LineUse SwitchExchange::answerBack(const IndicatorChanges& changes, ExchangeTime at)
{
    bool counted = false;
    for (int n = 1; n <= outputCount; ++n) {
        const IndicatorChange change = changes[indexOf(n)];
        if (change == IndicatorChange::Unchanged)
            continue;
        const bool on = change == IndicatorChange::Lime;
        const auto canAnswer = [&](const Command& c, bool withoutReply) {
            return c.output == n && c.sentAt <= at && !c.answered &&
                   (c.reply == Reply::Awaited || c.reply == Reply::Taken ||
                    (withoutReply && c.reply == Reply::None));
        };
        auto oldest = std::find_if(commands_.begin(), commands_.end(),
                                   [&](const Command& c) { return canAnswer(c, false); });
        // A module that sent a command without replying in time: the answer-back shows it did.
        if (oldest == commands_.end())
            oldest = std::find_if(commands_.begin(), commands_.end(),
                                  [&](const Command& c) { return canAnswer(c, true); });
        if (oldest == commands_.end())
            continue;
        const bool isLatest = &*oldest == latest(n);
        std::optional<bool>& before = lastCounted_[indexOf(n)];
        if (isLatest && before == on)
            continue; // perhaps a repeat of the answer-back counted before
        if (oldest->reply == Reply::None)
            oldest->reply = Reply::Taken;
        oldest->answered = true;
        oldest->confirmed = isLatest;
        oldest->on = on;
        oldest->answeredAt = at;
        before = on;
        counted = true;
    }
    return counted ? LineUse::Counted : LineUse::NotCounted;
}

SwitchExchange::Command* SwitchExchange::latestCommand(int output)
{
    const auto found = std::find_if(commands_.rbegin(), commands_.rend(),
                                    [output](const Command& c) { return c.output == output; });
    return found == commands_.rend() ? nullptr : &*found;
}

const SwitchExchange::Command* SwitchExchange::latest(int output) const
{
    return const_cast<SwitchExchange*>(this)->latestCommand(output);
}

Verdict SwitchExchange::verdict(int output) const
{
    const Command* command = latest(output);
    if (!command)
        return Verdict::Waiting;
    if (command->confirmed)
        return Verdict::Confirmed;
    if (command->reply == Reply::Refused)
        return Verdict::Refused;
    if (now_ < command->sentAt + times_.answer)
        return Verdict::Waiting;
    if (command->undecodable)
        return Verdict::Undecodable;
    return command->reply == Reply::Taken ? Verdict::Unknown : Verdict::Silent;
}

bool SwitchExchange::on(int output) const
{
    const Command* command = latest(output);
    return command && command->confirmed && command->on;
}

ExchangeTime SwitchExchange::answeredAt(int output) const
{
    const Command* command = latest(output);
    return command && command->confirmed ? command->answeredAt : ExchangeTime{};
}

bool SwitchExchange::mayResend(int output) const
{
    const Command* command = latest(output);
    return command && !command->answered && !command->undecodable &&
           (command->reply == Reply::Refused || command->reply == Reply::None);
}

std::optional<ExchangeTime> SwitchExchange::nextDeadline() const
{
    std::optional<ExchangeTime> next;
    const auto earliest = [&](ExchangeTime t) {
        if (t > now_ && (!next || t < *next))
            next = t;
    };
    for (const Command& command : commands_) {
        if (command.reply == Reply::Awaited)
            earliest(command.sentAt + times_.reply);
        if (!command.answered && &command == latest(command.output))
            earliest(command.sentAt + times_.answer);
    }
    return next;
}

} // namespace velkast::protocol
