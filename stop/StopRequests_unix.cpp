/*
 * Turns the signal pipe's descriptor into event-loop calls: when it becomes readable, the
 * notifier's slot empties it and runs the current handler through stopRequested().
 */
#include "StopRequests_p.h"

#include "StopSignalPipe.h"

#include <QSocketNotifier>

#include <memory>
#include <optional>
#include <system_error>

namespace velkast::stop {

namespace {

std::optional<StopSignalPipe> stopPipe;
std::unique_ptr<QSocketNotifier> notifier;

} // namespace

bool watchStopRequests()
{
    try {
        stopPipe.emplace();
    } catch (const std::system_error&) {
        return false;
    }
    notifier = std::make_unique<QSocketNotifier>(stopPipe->fd(), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
        // Emptied before the handler runs, so that a request arriving meanwhile makes the
        // descriptor readable again.
        stopPipe->drain();
        stopRequested();
    });
    return true;
}

void unwatchStopRequests()
{
    // The notifier goes first: it must not watch a closed descriptor.
    notifier.reset();
    stopPipe.reset();
}

} // namespace velkast::stop
