#pragma once

#include "SettingsFile.h"

#include <QString>

#include <functional>

namespace velkast::serial {

// Which device port n ("COM" followed by n) stands for; empty when none.
using DeviceResolver = std::function<QString(quint16 comNumber)>;

// Windows: "\\.\COMn". Elsewhere: the "Devices" section of the settings file,
// key "COMn" (an empty value: no device), else the fixed table
// COM1-8 /dev/ttyS0-7, COM9-20 /dev/ttyUSB0-11, COM21-32 /dev/ttyACM0-11.
QString deviceForPort(quint16 comNumber, const QString& settingsFile);

// deviceForPort over settingsFilePath(), read at each call.
DeviceResolver defaultDeviceResolver();

// deviceForPort for COM1 to COM32 as `file` holds them, the section read in one pass; any other
// number reads `settingsFile` at each call, as deviceForPort does.
DeviceResolver devicesIn(const settings::SettingsSnapshot& file, const QString& settingsFile);

} // namespace velkast::serial
