#include "PortDevices.h"

#include "PortDevicesPlatform_p.h"
#include "PortRange.h"

#include <memory>

namespace velkast::serial {

DeviceResolver defaultDeviceResolver()
{
    // The file is read at each call, so an edit takes effect without a restart.
    return [](quint16 comNumber) { return deviceForPort(comNumber, settings::settingsFilePath()); };
}

DeviceResolver devicesIn(const settings::SettingsSnapshot& file, const QString& settingsFile)
{
    auto devices = std::make_shared<detail::DeviceTable>();
    detail::fillDeviceTable(*devices, file, settingsFile);
    return [devices, settingsFile](quint16 comNumber) {
        return comNumber >= firstComNumber && comNumber <= lastComNumber
                   ? (*devices)[comNumber]
                   : deviceForPort(comNumber, settingsFile);
    };
}

} // namespace velkast::serial
