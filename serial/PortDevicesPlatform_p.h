#pragma once

// The platform's half of naming the device of a port (PortDevices_unix.cpp, PortDevices_win.cpp).

#include "PortRange.h"
#include "SettingsFile.h"

#include <QString>

#include <array>

namespace velkast::serial::detail {

// The device of each port from COM1 to the last, indexed by its number.
using DeviceTable = std::array<QString, lastComNumber + 1>;

// Each port's device as deviceForPort names it, taken from `file` as read once where the platform
// reads the settings file at all.
void fillDeviceTable(DeviceTable& devices, const settings::SettingsSnapshot& file,
                     const QString& settingsFile);

} // namespace velkast::serial::detail
