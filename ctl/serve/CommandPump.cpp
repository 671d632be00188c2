/*
 * Holds jobs in a bounded first-in, first-out queue and runs them one after another from the event
 * loop. After a push, schedule posts a single call of pump, which goes through beforeEach, take
 * and run until the queue is empty or beforeEach says no. Two flags carry this: posted_ keeps
 * calls from piling up, and pumping_ keeps a second pump from starting inside the first.
 */
#include "CommandPump.h"

#include <utility>

namespace velkast::ctl::serve {

CommandPump::CommandPump(QObject* parent) : QObject(parent)
{
}

bool CommandPump::push(PendingJob job)
{
    if (waiting_.size() >= capacity)
        return false;
    waiting_.push_back(std::move(job));
    return true;
}

std::optional<PendingJob> CommandPump::take()
{
    if (waiting_.empty())
        return std::nullopt;
    PendingJob job = std::move(waiting_.front());
    waiting_.pop_front();
    return job;
}

void CommandPump::forEachWaiting(const std::function<void(PendingJob&)>& visit)
{
    for (PendingJob& job : waiting_)
        visit(job);
}

std::deque<PendingJob> CommandPump::takeWaitingIf(const std::function<bool(const PendingJob&)>& drop)
{
    std::deque<PendingJob> taken;
    for (auto at = waiting_.begin(); at != waiting_.end();) {
        if (drop(*at)) {
            taken.push_back(std::move(*at));
            at = waiting_.erase(at);
        } else {
            ++at;
        }
    }
    return taken;
}

void CommandPump::schedule()
{
    if (std::exchange(posted_, true))
        return;
    // Never from inside the MQTT library's callbacks: a command waits in event loops of its own.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the pump, so that a schedule made while a job runs posts a turn of
            // its own.
            posted_ = false;
            pump();
        },
        Qt::QueuedConnection);
}

void CommandPump::pump()
{
    // A pump already running (one level out, waiting for an answer-back) takes what came.
    if (std::exchange(pumping_, true))
        return;
    for (;;) {
        if (beforeEach && !beforeEach()) {
            // Cleared before onStopped, so that pumping() already reads false there. The jobs not
            // yet taken stay in the queue.
            pumping_ = false;
            if (onStopped)
                onStopped();
            return;
        }
        std::optional<PendingJob> next = take();
        if (!next)
            break;
        if (run)
            run(*next);
    }
    pumping_ = false;
}

} // namespace velkast::ctl::serve
