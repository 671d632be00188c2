#pragma once

// PendingCommand  one output's command, from a set topic or a Modbus write
// PendingJob      the commands of one request, run in order, and who learns what they came to
// CommandPump     the queue of jobs, bounded, and the pump that runs them one at a time
//   push          queues a job; false, and nothing kept, when the queue is full (answered "busy")
//   take          the next waiting job, for one that will never run
//   forEachWaiting, takeWaitingIf  the waiting jobs, for a change in place or to take some out
//   schedule      pumps at the next turn of the event loop
//   pumping       a command is running now

#include "Messages.h"
#include "SetRequest.h"

#include <QObject>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace velkast::ctl::serve {

struct PendingCommand {
    int output;
    SetRequest request;
    // A newer ON or OFF for the output came while this one waited: it is answered so, and never run.
    bool superseded = false;
};

// One request of a face's: an MQTT set message is one command, a Modbus write of several coils is
// one command a coil. Its commands keep their places together in the queue, so that what another face
// asked meanwhile runs before or after them, never between.
struct PendingJob {
    std::vector<PendingCommand> commands;
    // Called once, with a response for each command in order.
    std::function<void(const std::vector<Response>& responses)> done;
};

// Jobs wait here, run one at a time in arrival order. Bounded, so that a flood of messages never
// grows the program: the overflow is refused at once.
class CommandPump : public QObject {
public:
    static constexpr std::size_t capacity = 32;

    explicit CommandPump(QObject* parent = nullptr);

    bool push(PendingJob job);
    std::optional<PendingJob> take();
    // Each waiting job, oldest first.
    void forEachWaiting(const std::function<void(PendingJob&)>& visit);
    // Takes out every waiting job that `drop` holds for, in order.
    std::deque<PendingJob> takeWaitingIf(const std::function<bool(const PendingJob&)>& drop);
    void schedule();
    bool pumping() const { return pumping_; }

    // Before each job: false ends the pump, and then onStopped is called.
    std::function<bool()> beforeEach;
    std::function<void()> onStopped;
    std::function<void(PendingJob&)> run;

private:
    void pump();

    std::deque<PendingJob> waiting_;
    bool posted_ = false;
    bool pumping_ = false;
};

} // namespace velkast::ctl::serve
