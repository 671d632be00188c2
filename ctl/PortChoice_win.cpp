#include "PortChoicePlatform.h"

namespace velkast::ctl {

// Port n is \\.\COMn, whatever the file says.
bool devicesMappedInSettings()
{
    return false;
}

// A device path such as \\.\COM3 answers no existence question: the open tells.
bool deviceMissing(const QString&)
{
    return false;
}

} // namespace velkast::ctl
