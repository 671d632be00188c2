#pragma once

// The platform's side of StopSignals: its stop requests, watched from the event loop.

namespace velkast::stop {

// Starts delivering each stop request to stopRequested() on the event loop; false when it cannot.
bool watchStopRequests();
// Gives the stop requests back their default.
void unwatchStopRequests();

// Runs the current StopSignals' handler, if any.
void stopRequested();

} // namespace velkast::stop
