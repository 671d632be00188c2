#pragma once

#include "Call.h"

#include <QString>
#include <QStringList>

namespace velkast::ctl {

// serve's arguments for the service that `call` (service install) installs: serve, then each option
// the call gave, with file names made absolute, since a service starts in the system's folder.
QStringList serveArguments(const Call& call);

// `arguments` as one Windows command line, each quoted where it needs it, so that the C run-time's
// parsing (CommandLineToArgvW's rules) gives each back exactly: no argument can become two, or an
// option.
QString windowsCommandLine(const QStringList& arguments);

} // namespace velkast::ctl
