/*
 * Takes a port's device from the settings file, else from a fixed table by number range; the
 * single lookup and the table fill apply the same rule and must stay in step.
 */
#include "PortDevices.h"

#include "PortDevicesPlatform_p.h"

#include <string>
#include <string_view>
#include <vector>

namespace velkast::serial {

namespace {

// The usual Linux names of on-board, USB-serial and USB-modem (CDC ACM) ports.
QString fixedDevice(quint16 comNumber)
{
    if (comNumber >= 1 && comNumber <= 8)
        return QStringLiteral("/dev/ttyS%1").arg(comNumber - 1);
    if (comNumber >= 9 && comNumber <= 20)
        return QStringLiteral("/dev/ttyUSB%1").arg(comNumber - 9);
    if (comNumber >= 21 && comNumber <= lastComNumber)
        return QStringLiteral("/dev/ttyACM%1").arg(comNumber - 21);
    return {};
}

} // namespace

QString deviceForPort(quint16 comNumber, const QString& settingsFile)
{
    const std::string key = "COM" + std::to_string(comNumber);
    const QString pinned = settings::readSetting(settingsFile, "Devices", key);
    // Tests for null, not empty: an empty setting is returned as it stands, so the port has no
    // device.
    return pinned.isNull() ? fixedDevice(comNumber) : pinned;
}

namespace detail {

void fillDeviceTable(DeviceTable& devices, const settings::SettingsSnapshot& file, const QString&)
{
    std::vector<std::string> names;
    for (quint16 n = firstComNumber; n <= lastComNumber; ++n)
        names.push_back("COM" + std::to_string(n));
    // The views point into names, so it must be full first: growing it could move the strings.
    const std::vector<QString> pinned =
        file.values("Devices", std::vector<std::string_view>(names.begin(), names.end()));
    // Entry 0 stays untouched; COM9 takes pinned[8], or /dev/ttyUSB0 when that is null.
    for (quint16 n = firstComNumber; n <= lastComNumber; ++n)
        devices[n] = pinned[n - 1].isNull() ? fixedDevice(n) : pinned[n - 1];
}

} // namespace detail

} // namespace velkast::serial
