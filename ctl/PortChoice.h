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
// Throws:
//   Failure  Usage: none given and none remembered; NoDevice: no device for COMn, or no such device;
//            Io: the settings file cannot be read
PortChoice choosePort(const std::optional<QString>& given);

// The settings file beside the window's executable, which is this program's folder too.
QString settingsPath();

// A missing file is no value; one that exists but cannot be read is a fault, not silence.
// Throws:
//   Failure  Io: the file exists but is no file, or cannot be opened for reading
void requireReadableSettings(const QString& path);

// The device of each port as the window's settings file maps them, read once.
// Throws:
//   Failure  Io: the file maps the ports but cannot be read
serial::DeviceResolver settingsResolver();

} // namespace velkast::ctl
