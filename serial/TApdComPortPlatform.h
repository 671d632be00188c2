#pragma once

// The platform's half of the port component (TApdComPort_unix.cpp, TApdComPort_win.cpp).

#include <QSerialPort>
#include <QString>

namespace velkast::serial::detail {

// Right after an open: removes the port component's lock file from a folder where no program looks
// for it; true when it did. Windows keeps no lock files.
bool removeLockFileOutOfSight(const QString& canonicalPath);

// Whether the port component's refusal to open means that another program holds the port: on
// Windows, where the system itself refuses a second opener with "access denied".
bool refusalMeansHeld(QSerialPort::SerialPortError error);

} // namespace velkast::serial::detail
