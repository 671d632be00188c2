#pragma once

// Windows only: where a station's service keeps what is its own.

#include <QString>

namespace velkast::ctl {

// %ProgramData%\Velkast, in native separators: the services' logs, and where their password files
// belong. Empty where Windows names no such folder.
QString serviceDataFolder();

// The log that the service `serviceName` writes, in that folder; its older lines in the same name
// with .1 after it.
QString serviceLogPath(const QString& serviceName);

} // namespace velkast::ctl
