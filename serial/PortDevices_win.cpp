#include "PortDevices.h"

#include "PortDevicesPlatform_p.h"

namespace velkast::serial {

QString deviceForPort(quint16 comNumber, const QString&)
{
    return QStringLiteral("\\\\.\\COM%1").arg(comNumber);
}

namespace detail {

// The settings file names no devices here.
void fillDeviceTable(DeviceTable& devices, const settings::SettingsSnapshot&, const QString& settingsFile)
{
    for (quint16 n = firstComNumber; n <= lastComNumber; ++n)
        devices[n] = deviceForPort(n, settingsFile);
}

} // namespace detail

} // namespace velkast::serial
