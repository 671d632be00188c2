#pragma once

// The stop requests of the user and the system, for every program.
//
// StopSignals.h     StopSignals: calls a handler on the event loop when the program is asked to end
// StopSignalPipe.h  StopSignalPipe: SIGTERM, SIGINT and SIGHUP as a descriptor to poll (Unix, no Qt;
//                   the simulator polls it, the Qt side watches it)
//   fd, drain        the descriptor; what the signals wrote, read away
// This header is stop/'s face, and those above are all that its users see. The private header (`_p.h`),
// for stop/'s own files only:
// StopRequests_p.h  the platform's side, on the event loop (StopRequests_unix.cpp, StopRequests_win.cpp)
//   watchStopRequests, unwatchStopRequests  start and end delivering the requests
//   stopRequested    runs the current handler

#include <functional>

// Calls `onStop` on the event loop when the user or the system asks the program to end: SIGTERM,
// SIGINT (Ctrl+C) and SIGHUP (its terminal or session closed) on Unix; Ctrl+C, Ctrl+Break and the
// console's close on Windows. The handler itself only wakes the event loop. Where the stop requests
// cannot be watched they keep their default: the program ends at once. One at a time.
class StopSignals {
public:
    explicit StopSignals(std::function<void()> onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Asks the program to end as a stop request does, from any thread: the current handler runs on
    // the event loop. For the requests that come by other ways than signals (the console's events,
    // the Windows service manager's stop).
    static void request();

private:
    std::function<void()> onStop_;
    bool watching_ = false;
};
