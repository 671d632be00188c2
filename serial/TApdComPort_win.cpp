/*
 * Reports that nothing was removed, so closePort installs no message filter.
 */
#include "TApdComPortPlatform_p.h"

namespace velkast::serial::detail {

bool removeLockFileOutOfSight(const QString&)
{
    return false;
}

} // namespace velkast::serial::detail
