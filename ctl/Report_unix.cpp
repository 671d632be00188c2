/*
 * Takes stdout to show colour whenever isatty says it is a terminal.
 */
#include "ReportPlatform.h"

#include <cstdio>
#include <unistd.h>

namespace velkast::ctl {

bool stdoutTakesColour()
{
    return ::isatty(::fileno(stdout));
}

} // namespace velkast::ctl
