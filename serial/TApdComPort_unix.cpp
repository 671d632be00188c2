#include "TApdComPortPlatform.h"

#include "LockFiles.h"

namespace velkast::serial::detail {

bool removeLockFileOutOfSight(const QString& canonicalPath)
{
    return removeMisplacedLockFile(canonicalPath);
}

} // namespace velkast::serial::detail
