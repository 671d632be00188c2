#include "CommandPump.h"

#include <utility>

namespace velkast::ctl::serve {

CommandPump::CommandPump(QObject* parent) : QObject(parent)
{
}

void CommandPump::schedule()
{
    if (std::exchange(posted_, true))
        return;
    // Never from inside the MQTT library's callbacks: a command waits in event loops of its own.
    QMetaObject::invokeMethod(
        this,
        [this] {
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
            pumping_ = false;
            if (onStopped)
                onStopped();
            return;
        }
        std::optional<PendingJob> next = queue_.pop();
        if (!next)
            break;
        if (run)
            run(*next);
    }
    pumping_ = false;
}

} // namespace velkast::ctl::serve
