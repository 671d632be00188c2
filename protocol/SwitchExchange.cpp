#include "SwitchExchange.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace velkast::protocol {

namespace {

std::size_t indexOf(int output)
{
    if (output < 1 || output > outputCount)
        throw std::out_of_range("no output " + std::to_string(output));
    return static_cast<std::size_t>(output - 1);
}

// The newest of `commands` for the output, const or not as they are.
template <typename Commands> auto* latestIn(Commands& commands, int output)
{
    const auto found = std::find_if(commands.rbegin(), commands.rend(),
                                    [output](const auto& command) { return command.output == output; });
    return found == commands.rend() ? nullptr : &*found;
}

} // namespace

SwitchExchange::SwitchExchange(Times times) : times_(times)
{
    // A command's reply cannot be awaited longer than its answer-back.
    times_.reply = std::min(times_.reply, times_.answer);
    times_.forget = std::max(times_.forget, times_.answer);
    // Before any command, the unit may hold either state.
    for (Accounts& accounts : accounts_)
        accounts = {Account{.after = 0, .on = false}, Account{.after = 0, .on = true}};
}

bool SwitchExchange::mayHaveActed(const Command& command)
{
    return command.reply == Reply::Awaited || command.reply == Reply::Taken;
}

void SwitchExchange::commandSent(int output, ExchangeTime at)
{
    indexOf(output);
    timePassed(at);
    forget(at);
    commands_.push_back(Command{.number = ++written_, .output = output, .sentAt = at});
}

void SwitchExchange::forget(ExchangeTime at)
{
    // A command no answer-back can come for any more is kept only as its output's latest. One that
    // may have reached the unit still counts for the state: the accounts before it take it along.
    for (auto it = commands_.begin(); it != commands_.end();) {
        if (it->sentAt + times_.forget >= at || &*it == latest(it->output)) {
            ++it;
            continue;
        }
        if (mayHaveActed(*it)) {
            for (Account& account : accounts_[indexOf(it->output)]) {
                if (account.after < it->number)
                    account.loose = true;
            }
        }
        it = commands_.erase(it);
    }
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
    const LineMeaning meaning = meaningOf(line);
    switch (meaning.kind) {
    case LineKind::Taken:
        return reply(true);
    case LineKind::Refused:
        return reply(false);
    case LineKind::AnswerBack:
        return answerBack(meaning.states, at);
    case LineKind::Undecodable:
        for (int n = 1; n <= outputCount; ++n) {
            if (Command* command = latest(n); command && inFlight(n))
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
                                    [](const Command& c) { return c.reply == Reply::None; });
    if (taken && given != commands_.end())
        wentOut(*given);
    return LineUse::StrayReply;
}

void SwitchExchange::wentOut(Command& command)
{
    command.reply = Reply::Taken;
    // The accounts were made without it: each may now be off by this command, and an answer-back
    // taken for a later one may have been its own. Nothing is said of the output until an
    // answer-back that fits only one account comes.
    for (Account& account : accounts_[indexOf(command.output)]) {
        account.loose = true;
        account.after = std::min(account.after, command.number - 1);
    }
}

bool SwitchExchange::looseAfter(const Account& account, std::uint64_t before, int output) const
{
    if (account.loose)
        return true;
    return std::any_of(commands_.begin(), commands_.end(), [&](const Command& c) {
        return c.output == output && c.number > account.after && c.number < before && mayHaveActed(c);
    });
}

SwitchExchange::Accounts SwitchExchange::afterAnswerBack(int output, bool on, ExchangeTime at)
{
    Accounts next;
    const auto add = [&](const Account& account) {
        // One that differs only in how long a copy may come is the same account: the later time holds.
        const auto same = std::find_if(next.begin(), next.end(), [&](Account kept) {
            kept.copiesUntil = account.copiesUntil;
            return kept == account;
        });
        if (same == next.end())
            next.push_back(account);
        else
            same->copiesUntil = std::max(same->copiesUntil, account.copiesUntil);
    };
    for (const Account& account : accounts_[indexOf(output)]) {
        // A copy of the answer-back received last.
        if (account.on == on && at <= account.copiesUntil)
            add(account);
        // The answer to a later command that reached the unit: the commands between may have, or
        // not; when none may, the state is the one before it toggled.
        for (Command& command : commands_) {
            if (command.output != output || command.number <= account.after || command.sentAt > at ||
                !mayHaveActed(command) || command.sentAt + times_.forget < at)
                continue;
            if (on == account.on && !looseAfter(account, command.number, output))
                continue;
            add(Account{.after = command.number, .on = on, .copiesUntil = at + times_.repeat});
        }
    }
    return next;
}

LineUse SwitchExchange::answerBack(const OutputStates& states, ExchangeTime at)
{
    const bool awaited = inFlight();
    bool told = false;
    for (int n = 1; n <= outputCount; ++n) {
        const std::optional<bool> on = states[indexOf(n)];
        // While a command awaits its answer-back, only what the line says of that output counts.
        if (!on || (awaited && !inFlight(n)))
            continue;
        Accounts next = afterAnswerBack(n, *on, at);
        if (next.empty()) {
            // A command left without a reply may have gone out after all, if only it explains this.
            for (Command& command : commands_) {
                if (command.output == n && command.reply == Reply::None && command.sentAt <= at &&
                    command.sentAt + times_.forget >= at) {
                    wentOut(command);
                    next = afterAnswerBack(n, *on, at);
                    break;
                }
            }
        }
        if (next.empty()) {
            if (awaited)
                continue;
            // Fits no account: the unit's word all the same, taken after every command so far.
            next = {Account{.after = written_, .on = *on, .copiesUntil = at + times_.repeat, .taken = true}};
        }
        Accounts& accounts = accounts_[indexOf(n)];
        told = told || next != accounts;
        accounts = std::move(next);
        for (Command& command : commands_) {
            const bool itsOwn = std::any_of(accounts.begin(), accounts.end(),
                                            [&](const Account& a) { return a.after == command.number; });
            if (itsOwn && command.output == n && !accounts.front().taken) {
                command.maybeAnswered = true;
                command.answeredAt = at;
            }
        }
    }
    return told ? LineUse::Counted : LineUse::NotCounted;
}

SwitchExchange::Command* SwitchExchange::latest(int output)
{
    return latestIn(commands_, output);
}

const SwitchExchange::Command* SwitchExchange::latest(int output) const
{
    return latestIn(commands_, output);
}

Outcome SwitchExchange::verdict(int output) const
{
    const Command* command = latest(output);
    if (!command)
        return Outcome::Waiting;
    const Accounts& accounts = accounts_[indexOf(output)];
    if (std::all_of(accounts.begin(), accounts.end(),
                    [&](const Account& a) { return a.after == command->number && !a.loose && !a.taken; }))
        return Outcome::Confirmed;
    if (command->reply == Reply::Refused)
        return Outcome::Refused;
    if (now_ < command->sentAt + times_.answer)
        return Outcome::Waiting;
    if (command->undecodable)
        return Outcome::Undecodable;
    return command->reply == Reply::Taken || command->maybeAnswered ? Outcome::StateUnknown
                                                                    : Outcome::NoAnswerBack;
}

bool SwitchExchange::inFlight(int output) const
{
    return verdict(output) == Outcome::Waiting && latest(output) != nullptr;
}

bool SwitchExchange::inFlight() const
{
    for (int n = 1; n <= outputCount; ++n) {
        if (inFlight(n))
            return true;
    }
    return false;
}

bool SwitchExchange::on(int output) const
{
    return verdict(output) == Outcome::Confirmed && accounts_[indexOf(output)].front().on;
}

ExchangeTime SwitchExchange::answeredAt(int output) const
{
    const Command* command = latest(output);
    return command && verdict(output) == Outcome::Confirmed ? command->answeredAt : ExchangeTime{};
}

bool SwitchExchange::mayResend(int output) const
{
    const Command* command = latest(output);
    return command && !command->maybeAnswered && !command->undecodable &&
           (command->reply == Reply::Refused || command->reply == Reply::None);
}

std::optional<bool> SwitchExchange::state(int output) const
{
    std::optional<bool> agreed;
    for (const Account& account : accounts_[indexOf(output)]) {
        if (looseAfter(account, written_ + 1, output))
            return std::nullopt;
        if (agreed && *agreed != account.on)
            return std::nullopt;
        agreed = account.on;
    }
    return agreed;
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
        if (&command == latest(command.output) && verdict(command.output) == Outcome::Waiting)
            earliest(command.sentAt + times_.answer);
    }
    return next;
}

} // namespace velkast::protocol
