/*
 * Answers from its arguments alone, touching no file and keeping no state.
 */
#include "TApdComPortPlatform.h"

namespace velkast::serial::detail {

bool removeLockFileOutOfSight(const QString&)
{
    return false;
}

bool refusalMeansHeld(QSerialPort::SerialPortError error)
{
    // DeviceNotFoundError, for one, gives false.
    return error == QSerialPort::PermissionError;
}

} // namespace velkast::serial::detail
