#pragma once

// The platform's half of the port component (TApdComPort_unix.cpp, TApdComPort_win.cpp).

#include <QString>

namespace velkast::serial::detail {

// Right after an open: removes the port component's lock file from a folder where no program looks
// for it; true when it did. Windows keeps no lock files.
bool removeLockFileOutOfSight(const QString& canonicalPath);

} // namespace velkast::serial::detail
