/*
 * Delegates to removeMisplacedLockFile; a true result makes closePort filter the lock-file
 * warning.
 */
#include "TApdComPortPlatform_p.h"

#include "LockFiles_p.h"

namespace velkast::serial::detail {

bool removeLockFileOutOfSight(const QString& canonicalPath)
{
    return removeMisplacedLockFile(canonicalPath);
}

} // namespace velkast::serial::detail
