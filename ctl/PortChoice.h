#pragma once

#include "PortDevices.h"

#include <QString>

#include <optional>

namespace velkast::ctl {

// The port to use: its name for people and JSON, its number for the port component and the
// device each number stands for.
struct PortChoice {
    QString name;
    quint16 comNumber = 0;
    serial::DeviceResolver devices;
};

// The port given (--port COMn or a device path), else the one the window's settings file remembers.
// Throws Failure when there is none, or no device for it.
PortChoice choosePort(const std::optional<QString>& given);

// The device of each port as the window's settings file maps them, read once.
serial::DeviceResolver settingsResolver();

} // namespace velkast::ctl
