/*
 * Ports map through the settings file; a device is missing when its path is.
 */
#include "PortChoicePlatform.h"

#include <QFileInfo>

namespace velkast::ctl {

bool devicesMappedInSettings()
{
    return true;
}

bool deviceMissing(const QString& device)
{
    return !QFileInfo::exists(device);
}

} // namespace velkast::ctl
