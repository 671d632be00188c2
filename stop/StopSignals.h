#pragma once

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

private:
    std::function<void()> onStop_;
    bool watching_ = false;
};
