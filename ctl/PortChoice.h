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

// The settings file beside the window's executable, which is this program's folder too.
QString settingsPath();

// A missing file is no value; one that exists but cannot be read throws Failure: a fault, not
// silence.
void requireReadableSettings(const QString& path);

// The device of each port as the window's settings file maps them, read once.
serial::DeviceResolver settingsResolver();

} // namespace velkast::ctl
