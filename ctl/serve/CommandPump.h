#pragma once

// PendingCommand  one command from a set topic, waiting its turn
// CommandPump     the queue of commands and the pump that runs them one at a time
//   push          queues a command; false, and nothing kept, when the queue is full
//   take          the next waiting command, for one that will never run
//   schedule      pumps at the next turn of the event loop
//   pumping       a command is running now

#include "CommandQueue.h"
#include "SetRequest.h"

#include <QObject>

#include <functional>
#include <optional>

namespace velkast::ctl::serve {

struct PendingCommand {
    int output;
    SetRequest request;
};

class CommandPump : public QObject {
public:
    explicit CommandPump(QObject* parent = nullptr);

    bool push(PendingCommand command) { return queue_.push(std::move(command)); }
    std::optional<PendingCommand> take() { return queue_.pop(); }
    void schedule();
    bool pumping() const { return pumping_; }

    // Before each command: false ends the pump, and then onStopped is called.
    std::function<bool()> beforeEach;
    std::function<void()> onStopped;
    std::function<void(const PendingCommand&)> run;

private:
    void pump();

    CommandQueue<PendingCommand> queue_;
    bool posted_ = false;
    bool pumping_ = false;
};

} // namespace velkast::ctl::serve
