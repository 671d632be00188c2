#pragma once

#include <functional>
#include <memory>

// Calls `onStop` on the event loop when the user or the system asks the program to end: SIGINT
// (Ctrl+C), SIGTERM and SIGHUP (its terminal or ssh session closed) on Unix; Ctrl+C, Ctrl+Break and
// the console's close on Windows. The handler itself only wakes the event loop. One at a time.
class StopSignals {
public:
    explicit StopSignals(std::function<void()> onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct Private;
    std::unique_ptr<Private> d_;
};
