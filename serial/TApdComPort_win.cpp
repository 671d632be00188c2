#include "TApdComPortPlatform.h"

namespace velkast::serial::detail {

bool removeLockFileOutOfSight(const QString&)
{
    return false;
}

UnsyncedLockFile::UnsyncedLockFile() = default;

UnsyncedLockFile::~UnsyncedLockFile() = default;

} // namespace velkast::serial::detail
