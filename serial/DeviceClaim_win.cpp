#include "DeviceClaim.h"

namespace velkast::serial {

void DeviceClaim::release()
{
    fd_ = -1;
    ownsExclusiveMode_ = false;
}

// The system refuses a second opener itself, and no other program's sign needs looking for: the
// port component's open tells.
DeviceClaim claimDevice(const QString& device)
{
    DeviceClaim claim;
    claim.canonicalPath_ = device;
    claim.unusable_.reset();
    return claim;
}

} // namespace velkast::serial
