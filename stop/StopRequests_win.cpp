#include "StopRequests_p.h"

#include "StopSignals.h"

#include <windows.h>

namespace velkast::stop {

namespace {

// Runs on a thread of its own that the system starts: the stop is queued to the main thread.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    StopSignals::request();
    return TRUE;
}

} // namespace

bool watchStopRequests()
{
    return SetConsoleCtrlHandler(onConsoleEvent, TRUE) != FALSE;
}

void unwatchStopRequests()
{
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

} // namespace velkast::stop
