#include "TApdComPortPlatform.h"

#include "LockFiles.h"

namespace velkast::serial::detail {

bool removeLockFileOutOfSight(const QString& canonicalPath)
{
    return removeMisplacedLockFile(canonicalPath);
}

// Another program's hold is found by the claim before the open.
bool refusalMeansHeld(QSerialPort::SerialPortError)
{
    return false;
}

} // namespace velkast::serial::detail
