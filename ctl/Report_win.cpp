#include "ReportPlatform.h"

namespace velkast::ctl {

// The console shows escape sequences as text unless a program turns their handling on.
bool stdoutTakesColour()
{
    return false;
}

} // namespace velkast::ctl
