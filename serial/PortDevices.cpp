#include "PortDevices.h"

#include "PortRange.h"

#include "SettingsFile.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace velkast::serial {

namespace {

// The usual Linux names of on-board, USB-serial and USB-modem (CDC ACM) ports.
[[maybe_unused]] QString fixedDevice(quint16 comNumber)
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
#ifdef Q_OS_WIN
    Q_UNUSED(settingsFile);
    return QStringLiteral("\\\\.\\COM%1").arg(comNumber);
#else
    const std::string key = "COM" + std::to_string(comNumber);
    const QString pinned = settings::readSetting(settingsFile, "Devices", key);
    return pinned.isNull() ? fixedDevice(comNumber) : pinned;
#endif
}

DeviceResolver defaultDeviceResolver()
{
    // The file is read at each call, so an edit takes effect without a restart.
    return [](quint16 comNumber) { return deviceForPort(comNumber, settings::settingsFilePath()); };
}

DeviceResolver devicesIn(const settings::SettingsSnapshot& file, const QString& settingsFile)
{
    constexpr quint16 mapped = lastComNumber;
    auto devices = std::make_shared<std::array<QString, mapped + 1>>();
#ifndef Q_OS_WIN
    std::vector<std::string> names;
    for (quint16 n = firstComNumber; n <= mapped; ++n)
        names.push_back("COM" + std::to_string(n));
    const std::vector<QString> pinned =
        file.values("Devices", std::vector<std::string_view>(names.begin(), names.end()));
    for (quint16 n = firstComNumber; n <= mapped; ++n)
        (*devices)[n] = pinned[n - 1].isNull() ? fixedDevice(n) : pinned[n - 1];
#else
    Q_UNUSED(file);
    for (quint16 n = firstComNumber; n <= mapped; ++n)
        (*devices)[n] = deviceForPort(n, settingsFile);
#endif
    return [devices, settingsFile](quint16 comNumber) {
        return comNumber >= firstComNumber && comNumber <= mapped ? (*devices)[comNumber]
                                                                  : deviceForPort(comNumber, settingsFile);
    };
}

} // namespace velkast::serial
